/*
 * Reads one language's texts from JSON into a sorted key-to-entry map, picks plural forms through
 * ICU's plural rules, and fills count and text placeholders. load reads the file's bytes and hands
 * them to parse, which keeps plain strings and those plural objects that have an "other" form. The
 * text lookups then only read that map. pluralCategory turns a count into the category name that a
 * plural entry's forms are keyed by, and formatLocalized fills in the text that a lookup returned.
 */
#include "OstrelCore/Localization/StringTable.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace ostrel {

namespace {

std::unique_ptr<icu::PluralRules> makeRules(const char* locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(locale), status));
    // A failed build gives null, and pluralCategory answers null with "other".
    return U_SUCCESS(status) ? std::move(rules) : nullptr;
}

const icu::PluralRules* rulesFor(PluralLanguage language)
{
    // ICU's const operations are thread-safe; the rules are built once per language.
    static const std::unique_ptr<icu::PluralRules> en = makeRules("en");
    static const std::unique_ptr<icu::PluralRules> ru = makeRules("ru");
    return language == PluralLanguage::russian ? ru.get() : en.get();
}

} // namespace

std::string_view pluralCategory(std::int64_t count, PluralLanguage language)
{
    const auto* rules = rulesFor(language);
    if (!rules)
        return "other";
    // The English and Russian rules look only at the last two digits of the
    // absolute value (and at "exactly 1"), so a reduced value keeps the form
    // while staying exact in the double that ICU takes.
    const std::uint64_t magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    // Values under 100 stay as they are and larger ones map to 100 to 199, so 1 stays apart from
    // 101, and 1,000,021 becomes 121 with the same last two digits.
    const std::uint64_t reduced = magnitude < 100 ? magnitude : 100 + magnitude % 100;
    const icu::UnicodeString category = rules->select(static_cast<double>(reduced));
    // ICU answers a keyword, which is mapped back to a static literal so that the returned view
    // outlives the UnicodeString.
    for (std::string_view name : {"zero", "one", "two", "few", "many"})
        if (category == icu::UnicodeString(name.data(), static_cast<int32_t>(name.size()), US_INV))
            return name;
    return "other";
}

StringTable StringTable::load(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty table without a log line.
    if (!in)
        return {};
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    StringTable table = parse(bytes);
    if (table.entries_.empty())
        ostrelLog("l10n: no usable texts in " + file.string());
    return table;
}

StringTable StringTable::parse(std::string_view json)
{
    StringTable table;
    // With exceptions off, malformed JSON gives a discarded value, which is not an object, so the
    // table stays empty.
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (!document.is_object())
        return table;
    for (const auto& [key, value] : document.items()) {
        Entry entry;
        if (value.is_string()) {
            entry.text = value.get<std::string>();
        } else if (value.is_object()) {
            // Forms that are not strings are skipped, and the rest are kept under any name, not
            // only the known categories.
            for (const auto& [form, text] : value.items())
                if (text.is_string())
                    entry.forms.emplace(form, text.get<std::string>());
            const auto other = entry.forms.find("other");
            if (other == entry.forms.end())
                continue; // "other" is required; such an entry is treated as missing
            entry.text = other->second;
        } else {
            // Numbers, arrays, booleans and null are dropped, so their keys miss like absent ones.
            continue;
        }
        table.entries_.emplace(key, std::move(entry));
    }
    return table;
}

std::optional<std::string> StringTable::text(std::string_view key) const
{
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    return it->second.text;
}

std::optional<std::string> StringTable::text(std::string_view key, std::int64_t count, PluralLanguage language) const
{
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    const auto& forms = it->second.forms;
    // A plain entry ignores the count.
    if (forms.empty())
        return it->second.text;
    const auto form = forms.find(pluralCategory(count, language));
    // A category the entry lacks falls back to "other", such as "few" in an entry with only "one"
    // and "other".
    return form != forms.end() ? form->second : it->second.text;
}

std::string formatLocalized(std::string_view format, std::optional<std::int64_t> count,
                            std::optional<std::string_view> argument)
{
    std::string out;
    out.reserve(format.size() + 16);
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c == '%') {
            const std::string_view rest = format.substr(i);
            // For example "%d files" with count 3 gives "3 files", and without a count the "%d" is
            // copied as it stands.
            if (count && rest.starts_with("%lld")) {
                out += std::to_string(*count);
                i += 4;
                continue;
            }
            if (count && rest.starts_with("%d")) {
                out += std::to_string(*count);
                i += 2;
                continue;
            }
            if (argument && rest.starts_with("%@")) {
                out += *argument;
                i += 2;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace ostrel
