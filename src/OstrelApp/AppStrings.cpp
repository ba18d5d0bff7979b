/*
 * Holds the English and Russian string tables plus the chosen language, and answers lookups from
 * that language's table. text returns the key itself when it is absent. format picks a plural form
 * by the first integer argument and fills the pattern through AppStringFormatter. The static
 * helpers gather preferred languages from the user defaults or the environment, and chooseLanguage
 * reduces them to "en" or "ru". setLanguage applies the same reduction to any string it is given.
 */
#include "OstrelApp/AppStrings.hpp"

#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

#include <cctype>
#include <cstdlib>

namespace fs = std::filesystem;

namespace ostrel {

namespace {

// code must be two lowercase letters; only the entry is folded, so "RU_ru" and "en_US.UTF-8"
// match, while one-character entries never do.
bool startsWithLanguage(std::string_view entry, std::string_view code)
{
    if (entry.size() < 2)
        return false;
    return std::tolower(static_cast<unsigned char>(entry[0])) == code[0]
        && std::tolower(static_cast<unsigned char>(entry[1])) == code[1];
}

} // namespace

AppStrings::AppStrings(StringTable english, StringTable russian, std::string language)
    : english_(std::move(english))
    , russian_(std::move(russian))
{
    // Routes through chooseLanguage, so "ru-RU" becomes "ru" and "de" or "" becomes "en".
    setLanguage(language);
}

AppStrings AppStrings::load(const fs::path& bundle, std::string language)
{
    return AppStrings(StringTable::load(bundle / "en.lproj" / "Localizable.json"),
                      StringTable::load(bundle / "ru.lproj" / "Localizable.json"), std::move(language));
}

AppStrings AppStrings::loadBundled(std::string language)
{
    const auto bundle = OstrelLocalization::locateBundle(OstrelLocalization::resourceFolders(), bundleName);
    if (!bundle) {
        // Without a bundle every key answers itself, but the language is still chosen so plural
        // rules and table selection follow it.
        AppStrings empty;
        empty.setLanguage(language);
        return empty;
    }
    return load(*bundle, std::move(language));
}

AppStrings& AppStrings::shared()
{
    // Function-local static: built empty on first use, and setShared assigns into this same
    // object, so references taken earlier see the new tables.
    static AppStrings strings;
    return strings;
}

void AppStrings::setShared(AppStrings strings) { shared() = std::move(strings); }

void AppStrings::setLanguage(std::string_view language) { language_ = chooseLanguage({std::string(language)}); }

void AppStrings::replaceTables(StringTable table)
{
    // Copied first and moved second, so both languages end up with the same contents.
    english_ = table;
    russian_ = std::move(table);
}

const StringTable& AppStrings::table(std::string_view language) const
{
    // Only the exact string "ru" selects the Russian table; any other value reads English.
    return language == "ru" ? russian_ : english_;
}

std::string AppStrings::text(std::string_view key) const
{
    return table(language_).text(key).value_or(std::string(key));
}

std::string AppStrings::format(std::string_view key, std::span<const AppFormatArgument> arguments) const
{
    const auto& current = table(language_);
    const std::int64_t* count = AppStringFormatter::firstInteger(arguments);
    // The integer picks the plural form under the current language's plural rules; without one the
    // plain entry is used.
    const auto pattern = count ? current.text(key, *count, language_ == "ru" ? PluralLanguage::russian : PluralLanguage::english)
                               : current.text(key);
    // A missing pattern makes the key itself the format, so its placeholders are still filled from
    // the arguments.
    return AppStringFormatter::format(pattern ? std::string_view(*pattern) : key, arguments);
}

// The order of entries decides: {"de", "ru_RU", "en"} gives "ru" because the first matching entry
// wins.
std::string AppStrings::chooseLanguage(const std::vector<std::string>& preferred)
{
    for (const auto& entry : preferred) {
        if (startsWithLanguage(entry, "ru"))
            return "ru";
        if (startsWithLanguage(entry, "en"))
            return "en";
    }
    return "en";
}

std::vector<std::string> AppStrings::preferredLanguages(const UserDefaults* defaults, const std::vector<std::string>& system)
{
    if (defaults) {
        if (const auto array = defaults->array("AppleLanguages")) {
            std::vector<std::string> result;
            for (const auto& entry : *array) {
                // Non-string entries are skipped; if none remain the system list is used instead.
                if (entry.is_string())
                    result.push_back(entry.get<std::string>());
            }
            if (!result.empty())
                return result;
        }
    }
    return system;
}

std::vector<std::string> AppStrings::environmentLanguages()
{
    std::vector<std::string> result;
    if (const char* language = std::getenv("LANGUAGE")) {
        std::string_view list(language);
        while (!list.empty()) {
            const size_t colon = list.find(':');
            // colon == 0 means an empty segment. "ru::en" yields "ru", skips the empty piece and
            // then takes "en" when find returns npos. A trailing ':' just empties the list.
            if (colon != 0)
                result.emplace_back(list.substr(0, colon));
            if (colon == std::string_view::npos)
                break;
            list.remove_prefix(colon + 1);
        }
    }
    // The locale that decides messages: the first of these that is set.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // Set-but-empty variables are passed over; the result may be empty when nothing is set.
        if (const char* value = std::getenv(name); value && *value) {
            result.emplace_back(value);
            break;
        }
    }
    return result;
}

std::vector<std::string> AppStrings::missingKeys() const
{
    std::vector<std::string> missing;
    // Locale is the outer loop, so all English gaps come before the Russian ones, each in usedKeys
    // order.
    for (const char* locale : {"en", "ru"}) {
        for (const auto key : usedKeys()) {
            if (!table(locale).text(key))
                missing.push_back(std::string(locale) + " " + std::string(key));
        }
    }
    return missing;
}

} // namespace ostrel
