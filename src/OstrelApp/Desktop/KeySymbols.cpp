/*
 * Maps a shortcut key's text to an X keysym and its name, and builds the portal's trigger text
 * from a key combination. Letters, digits and function keys are computed from their codes; every
 * other key is looked up in a fixed table searched in order. portalTrigger reuses of for the key's
 * name and keeps the raw key text when of finds nothing.
 */
#include "OstrelApp/Desktop/KeySymbols.hpp"

#include <array>
#include <string_view>

namespace ostrel {

namespace {

// One table row: the key as KeyCombination spells it, its keysym, and the keysym's name.
struct Named {
    std::string_view key;
    std::uint32_t keysym;
    std::string_view name;
};

// Values and names from the X keysym table (X11/keysymdef.h).
constexpr std::array<Named, 28> named = {{
    {"Space", 0x0020, "space"},          {"Return", 0xff0d, "Return"},
    {"Tab", 0xff09, "Tab"},              {"Escape", 0xff1b, "Escape"},
    {"Backspace", 0xff08, "BackSpace"},  {"Insert", 0xff63, "Insert"},
    {"Delete", 0xffff, "Delete"},        {"Home", 0xff50, "Home"},
    {"End", 0xff57, "End"},              {"PgUp", 0xff55, "Page_Up"},
    {"PgDown", 0xff56, "Page_Down"},   {"Left", 0xff51, "Left"},
    {"Right", 0xff53, "Right"},          {"Up", 0xff52, "Up"},
    {"Down", 0xff54, "Down"},            {"Print", 0xff61, "Print"},
    {"Pause", 0xff13, "Pause"},          {"-", 0x002d, "minus"},
    {"=", 0x003d, "equal"},          {",", 0x002c, "comma"},
    {".", 0x002e, "period"},        {"/", 0x002f, "slash"},
    {";", 0x003b, "semicolon"},  {"'", 0x0027, "apostrophe"},
    {"[", 0x005b, "bracketleft"}, {"]", 0x005d, "bracketright"},
    {"\\", 0x005c, "backslash"},  {"`", 0x0060, "grave"},
}};

constexpr std::uint32_t keysymF1 = 0xffbe; // F1..F35 are consecutive

} // namespace

std::optional<KeySymbol> KeySymbol::of(const std::string& key)
{
    // Letters map to the lower-case keysym but keep the upper-case text as name, e.g. "L" gives
    // 0x6c named "L".
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
        return KeySymbol{std::uint32_t(key[0] - 'A' + 'a'), key};
    // Digit keysyms equal their ASCII codes, e.g. "5" gives 0x35 named "5".
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9')
        return KeySymbol{std::uint32_t(key[0]), key};
    // functionKey gives 0 for anything that is not a function key; "F3" gives 0xffbe + 2 = 0xffc0,
    // named as written.
    if (const int number = KeyCombination{0, key}.functionKey())
        return KeySymbol{keysymF1 + std::uint32_t(number - 1), key};
    for (const auto& entry : named) {
        if (entry.key == key)
            return KeySymbol{entry.keysym, std::string(entry.name)};
    }
    return std::nullopt;
}

std::string KeySymbol::portalTrigger(const KeyCombination& combination)
{
    std::string trigger;
    // The fixed order decides the text, e.g. super and shift with key "L" give "LOGO+SHIFT+L".
    for (const auto& [bit, name] : {std::pair{KeyCombination::ctrl, "CTRL+"},
                                    {KeyCombination::alt, "ALT+"},
                                    {KeyCombination::super, "LOGO+"},
                                    {KeyCombination::shift, "SHIFT+"}}) {
        if (combination.modifiers & bit)
            trigger += name;
    }
    const auto symbol = of(combination.key);
    return trigger + (symbol ? symbol->name : combination.key);
}

} // namespace ostrel
