/*
 * Parses shortcut text and prints it back in one canonical form. parse trims the text and splits
 * it at each "+". Every word before the last must be a distinct modifier, and the last word is
 * mapped through keyOf to its canonical spelling. text prints the modifiers in a fixed order
 * before the key, so a parsed combination prints the same whatever the order and case of its
 * input. functionKey and global judge the stored key through the same functionNumber helper.
 */
#include "OstrelApp/KeyCombination.hpp"

#include <array>
#include <cctype>
#include <vector>

namespace ostrel {

namespace {

// Spelled as Qt's recorder writes and reads them ("PgUp", "-"), so the
// settings window shows what is stored.
constexpr std::array<std::string_view, 28> named = {
    "Space", "Return", "Tab", "Escape", "Backspace", "Insert", "Delete", "Home", "End", "PgUp",
    "PgDown", "Left", "Right", "Up", "Down", "Print", "Pause", "-", "=", ",",
    ".", "/", ";", "'", "[", "]", "\\", "`",
};

// Other spellings of the named keys.
struct Alias {
    std::string_view spelling;
    std::string_view key;
};
// Each alias points to a spelling that appears in named, so a key found through an alias is stored
// in the same form as one typed canonically.
constexpr std::array<Alias, 16> aliases = {{
    {"Esc", "Escape"}, {"Ins", "Insert"}, {"Del", "Delete"}, {"PageUp", "PgUp"}, {"PageDown", "PgDown"},
    {"Minus", "-"}, {"Equal", "="}, {"Comma", ","}, {"Period", "."}, {"Slash", "/"}, {"Semicolon", ";"},
    {"Apostrophe", "'"}, {"BracketLeft", "["}, {"BracketRight", "]"}, {"Backslash", "\\"}, {"Grave", "`"},
}};

bool sameText(std::string_view a, std::string_view b)
{
    // The lengths must match first; after that the comparison ignores case one byte at a time, for
    // ASCII letters only.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

unsigned modifierOf(std::string_view word)
{
    if (sameText(word, "Ctrl"))
        return KeyCombination::ctrl;
    if (sameText(word, "Alt"))
        return KeyCombination::alt;
    if (sameText(word, "Super") || sameText(word, "Meta") || sameText(word, "Win"))
        return KeyCombination::super;
    if (sameText(word, "Shift"))
        return KeyCombination::shift;
    return 0;
}

// 1-35 for "F1".."F35" (any case, no leading zero), else 0.
int functionNumber(std::string_view word)
{
    // Examples: "f12" gives 12, while "F07", "F0" and "F36" give 0, and so does "Fx" once the
    // digit check rejects the x.
    if (word.size() < 2 || word.size() > 3 || (word[0] != 'F' && word[0] != 'f') || word[1] == '0')
        return 0;
    int number = 0;
    for (const char c : word.substr(1)) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
    }
    return number <= 35 ? number : 0;
}

std::optional<std::string> keyOf(std::string_view word)
{
    // A single letter or digit is stored upper case, so "l" becomes "L".
    if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0])))
        return std::string(1, char(std::toupper(static_cast<unsigned char>(word[0]))));
    // Function keys are rebuilt from their number, so "f5" is stored as "F5".
    if (const int number = functionNumber(word))
        return "F" + std::to_string(number);
    for (const auto name : named) {
        // A match returns the table's own spelling, not the input, so "space" becomes "Space" and
        // "pgup" becomes "PgUp".
        if (sameText(word, name))
            return std::string(name);
    }
    for (const auto& alias : aliases) {
        if (sameText(word, alias.spelling))
            return std::string(alias.key);
    }
    return std::nullopt;
}

} // namespace

std::span<const std::string_view> KeyCombination::namedKeys() { return named; }

std::optional<KeyCombination> KeyCombination::parse(std::string_view text)
{
    text = trimmed(text);
    if (text.empty())
        return std::nullopt;
    // The last "+" separates the key, so "Ctrl++" is not a combination: "+" is no key of ours.
    std::vector<std::string_view> words;
    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        // When no further "+" is found, substr takes the rest of the text. Example: "ctrl + shift+
        // l" gives "ctrl", "shift" and "l". A trailing or doubled "+" leaves an empty word, which
        // neither modifierOf nor keyOf accepts.
        words.push_back(trimmed(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    KeyCombination combination;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const unsigned modifier = modifierOf(words[i]);
        // An unknown word or a repeated modifier fails the whole text. "Meta+Win+L" is refused
        // because both words are Super.
        if (modifier == 0 || (combination.modifiers & modifier) != 0)
            return std::nullopt;
        combination.modifiers |= modifier;
    }
    // Text with no "+" is a lone key with no modifiers.
    auto key = keyOf(words.back());
    if (!key)
        return std::nullopt;
    combination.key = std::move(*key);
    return combination;
}

std::string KeyCombination::text() const
{
    std::string result;
    // The fixed order makes the output canonical: parse("shift+super+l") prints as
    // "Super+Shift+L".
    for (const auto& [bit, name] : {std::pair{ctrl, "Ctrl+"}, {alt, "Alt+"}, {super, "Super+"}, {shift, "Shift+"}}) {
        if (modifiers & bit)
            result += name;
    }
    return result + key;
}

int KeyCombination::functionKey() const { return functionNumber(key); }

// Examples: "F5" alone is global, "Alt+L" is, and "Shift+L" is not.
bool KeyCombination::global() const { return (modifiers & (ctrl | alt | super)) != 0 || functionKey() != 0; }

} // namespace ostrel
