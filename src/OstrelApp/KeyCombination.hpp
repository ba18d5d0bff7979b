// A global shortcut's key combination and its text form ("Super+Shift+L"):
// what the shortcut store keeps and the hotkey backends grab. Modifiers are
// Ctrl, Alt, Super and Shift; the key is a letter, a digit, F1-F35 or one
// name of a fixed list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

struct KeyCombination {
    enum Modifier : unsigned { ctrl = 1, alt = 2, super = 4, shift = 8 };

    unsigned modifiers = 0;
    std::string key; // "L", "7", "F5", "Space", "PgUp", "-": the canonical spelling

    // Modifiers in any order and case ("Meta" and "Win" are Super), then the
    // key; nothing when the text is not one combination. Whether the
    // combination is allowed system-wide is a separate question (global()).
    static std::optional<KeyCombination> parse(std::string_view text);
    // The canonical text: Ctrl, Alt, Super, Shift, then the key.
    std::string text() const;

    // The function-key number (1-35), or 0 for any other key.
    int functionKey() const;
    // A combination without Ctrl, Alt or Super would take a key from every
    // application: only function keys may go without them.
    bool global() const;

    // The named keys beside letters, digits and function keys, canonical spelling.
    static std::span<const std::string_view> namedKeys();

    bool operator==(const KeyCombination&) const = default;
};

} // namespace ostrel
