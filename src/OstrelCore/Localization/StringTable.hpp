// One language's table of the core's texts, read from a "Localizable.json":
// each key maps to a text or to plural forms ("one", "few", "many", "other").
// OstrelLocalization keeps one per language; tests load their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

enum class PluralLanguage { english, russian };

class StringTable {
public:
    // An empty table: every lookup misses.
    StringTable() = default;
    // Parses a table file. A missing or malformed file gives an empty table
    // (logged when the file exists but cannot be used).
    static StringTable load(const std::filesystem::path& file);
    static StringTable parse(std::string_view json);

    // The plain text of a key; a plural entry answers its "other" form.
    std::optional<std::string> text(std::string_view key) const;
    // The text of a key for a count: a plural entry picks the language's form.
    std::optional<std::string> text(std::string_view key, std::int64_t count, PluralLanguage language) const;
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string text;                              // plain text, or the "other" form
        std::map<std::string, std::string, std::less<>> forms; // empty for a plain text
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

// The plural category ("one", "few", "many", "other") of a count in a language.
std::string_view pluralCategory(std::int64_t count, PluralLanguage language);

// Fills the placeholders the tables use: "%lld" and "%d" take the count, "%@"
// takes the text argument. Everything else, "%s" and "%n" included, is copied
// as it stands; a placeholder without its value is copied too.
std::string formatLocalized(std::string_view format, std::optional<std::int64_t> count,
                            std::optional<std::string_view> argument);

} // namespace ostrel
