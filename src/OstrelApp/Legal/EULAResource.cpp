/*
 * Finds and reads the licence agreement through LegalResources, with a string-table fallback. The
 * forms without parameters use the bundle's Legal folder and the shared string tables.
 */
#include "OstrelApp/Legal/EULAResource.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Legal/LegalResources.hpp"

namespace fs = std::filesystem;

namespace ostrel::EULAResource {

std::optional<fs::path> url(const std::optional<fs::path>& folder, const AppStrings& strings)
{
    return LegalResources::find(folder, strings.text("about.eulaResource"));
}

std::string text(const std::optional<fs::path>& folder, const AppStrings& strings)
{
    // A missing folder, a missing file, or a file that cannot be read or is not valid UTF-8 all
    // fall through to the fallback string.
    if (const auto file = url(folder, strings))
        if (auto contents = LegalResources::readUTF8(*file))
            return std::move(*contents);
    return strings.text("about.eula.fallback");
}

std::optional<fs::path> url() { return url(LegalResources::folder(), AppStrings::shared()); }

std::string text() { return text(LegalResources::folder(), AppStrings::shared()); }

} // namespace ostrel::EULAResource
