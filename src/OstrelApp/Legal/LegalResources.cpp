/*
 * Locates the bundle's legal folder and opens files in it by a bare name. find refuses any name
 * that could point outside the folder, and it also requires the file to be a regular file.
 * readUTF8 returns the whole file only when it reads without error and its bytes are valid UTF-8.
 */
#include "OstrelApp/Legal/LegalResources.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Text/UTF8.hpp"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace ostrel::LegalResources {

std::optional<fs::path> folder()
{
    const auto bundle = OstrelLocalization::locateBundle(OstrelLocalization::resourceFolders(), AppStrings::bundleName);
    // With no bundle there is no folder, and find then returns nothing for any name.
    if (!bundle)
        return std::nullopt;
    return *bundle / folderName;
}

std::optional<fs::path> find(const std::optional<fs::path>& folder, std::string_view name)
{
    // The name comes from a string table that --strings may replace: it names
    // a file in the folder, never a path.
    if (!folder || name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos
        || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    fs::path file = *folder / (std::string(name) + std::string(extension));
    std::error_code ec;
    // The error_code form makes a failed stat return false instead of throwing. is_regular_file
    // follows symlinks, so a link to a regular file passes.
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    return file;
}

std::optional<std::string> readUTF8(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() catches errors while reading. Reaching end of file, which the copy always does, sets
    // only eof and fail, so it does not count as an error here.
    if (in.bad() || !UTF8::isValid(bytes))
        return std::nullopt;
    return bytes;
}

} // namespace ostrel::LegalResources
