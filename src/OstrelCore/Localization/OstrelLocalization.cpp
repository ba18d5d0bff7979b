/*
 * Answers localized strings from JSON string tables in a resource bundle. The bundle is looked up
 * once, through an environment override, then share/ostrel beside the executable's parent, then
 * the executable's own folder. The Russian and English tables each load once on first use. Any
 * locale starting with "ru" in either case gets Russian and every other gets English. When no text
 * is found, the key itself is returned or used as the format string.
 */
#include "OstrelCore/Localization/OstrelLocalization.hpp"

#include "OstrelCore/Localization/StringTable.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <cstdlib>

namespace fs = std::filesystem;

namespace ostrel::OstrelLocalization {

namespace {

StringTable loadLanguage(std::string_view language)
{
    const auto& bundle = bundlePath();
    // Without a bundle the table is empty, so every lookup falls back to its key.
    if (!bundle)
        return {};
    std::error_code ec;
    const fs::path folder = *bundle / (std::string(language) + ".lproj");
    // Without its language folder the bundle's own table is used, which
    // normally holds nothing.
    return StringTable::load((fs::is_directory(folder, ec) ? folder : *bundle) / "Localizable.json");
}

const StringTable& tableFor(std::string_view localeID)
{
    // Both statics load on the first call, whichever locale asked.
    static const StringTable ru = loadLanguage("ru");
    static const StringTable en = loadLanguage("en");
    return languageFor(localeID) == "ru" ? ru : en;
}

PluralLanguage pluralLanguageFor(std::string_view localeID)
{
    return languageFor(localeID) == "ru" ? PluralLanguage::russian : PluralLanguage::english;
}

} // namespace

std::string_view languageFor(std::string_view localeID)
{
    // "ru_RU" and "RU" give "ru"; "r", "uk" and "en_US" give "en".
    if (localeID.size() >= 2 && (localeID[0] == 'r' || localeID[0] == 'R') && (localeID[1] == 'u' || localeID[1] == 'U'))
        return "ru";
    return "en";
}

std::vector<fs::path> resourceFolders()
{
    std::vector<fs::path> folders;
    // An unset or empty variable is skipped.
    if (const char* env = std::getenv("OSTREL_RESOURCES_DIR"); env && *env)
        folders.emplace_back(env);
    const fs::path exeDir = Paths::executableDir();
    // An executable in /opt/x/bin gives /opt/x/share/ostrel.
    folders.push_back(exeDir.parent_path() / "share" / "ostrel");
    folders.push_back(exeDir);
    return folders;
}

std::optional<fs::path> locateBundle(const std::vector<fs::path>& folders, std::string_view name)
{
    for (const auto& folder : folders) {
        std::error_code ec;
        const fs::path candidate = folder / name;
        if (fs::is_directory(candidate, ec))
            return candidate;
    }
    // A missing resource must not stop a running job: every lookup answers its key.
    std::string_view stem = name.substr(0, name.rfind(".bundle"));
    ostrelLog("l10n: unable to find bundle named " + std::string(stem));
    return std::nullopt;
}

const std::optional<fs::path>& bundlePath()
{
    // Searched once per process, so later changes to the variable or folders go unseen.
    static const std::optional<fs::path> path = locateBundle(resourceFolders());
    return path;
}

std::string string(std::string_view key, std::string_view localeID)
{
    return tableFor(localeID).text(key).value_or(std::string(key));
}

std::string string(std::string_view key, std::int64_t count, std::string_view localeID)
{
    return format(key, localeID, count, std::nullopt);
}

std::string string(std::string_view key, std::string_view localeID, std::string_view argument)
{
    return format(key, localeID, std::nullopt, argument);
}

std::string format(std::string_view key, std::string_view localeID, std::optional<std::int64_t> count,
                   std::optional<std::string_view> argument)
{
    const auto& table = tableFor(localeID);
    // With a count, the text is chosen by the locale's plural rules.
    const auto text = count ? table.text(key, *count, pluralLanguageFor(localeID)) : table.text(key);
    return formatLocalized(text ? std::string_view(*text) : key, count, argument);
}

} // namespace ostrel::OstrelLocalization
