/*
 * Composes the licence text from the Legal folder: the notices file must read as UTF-8 before the
 * translation named in the string table is even looked up, and a translation that reads goes in
 * front of the notices under the original-text header.
 */
#include "OstrelApp/Legal/LicenseNotices.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Legal/LegalResources.hpp"

namespace fs = std::filesystem;

namespace ostrel::LicenseNotices {

std::optional<fs::path> noticesFile(const std::optional<fs::path>& folder)
{
    return LegalResources::find(folder, noticesName);
}

std::optional<fs::path> translationFile(const std::optional<fs::path>& folder, const AppStrings& strings)
{
    return LegalResources::find(folder, strings.text("about.licensesTranslation"));
}

std::string compose(const std::optional<fs::path>& folder, const AppStrings& strings)
{
    const auto file = noticesFile(folder);
    auto notices = file ? LegalResources::readUTF8(*file) : std::nullopt;
    if (!notices)
        return strings.text("about.licenses.fallback");
    const auto translated = translationFile(folder, strings);
    auto translation = translated ? LegalResources::readUTF8(*translated) : std::nullopt;
    if (!translation)
        return std::move(*notices);
    // With translation T and notices N the result is T, a blank line, the header, a blank line,
    // then N.
    return *translation + "\n\n" + strings.text("about.licenses.originalHeader") + "\n\n" + *notices;
}

} // namespace ostrel::LicenseNotices
