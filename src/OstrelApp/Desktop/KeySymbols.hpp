// The X keysym of a shortcut's key and its name, as the X server grabs it and
// the desktop portal spells a trigger ("LOGO+SHIFT+L").
#pragma once

#include "OstrelApp/KeyCombination.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

struct KeySymbol {
    std::uint32_t keysym = 0; // letters as their lower-case keysym, which the key map lists
    std::string name;         // the keysym's name; letters upper case

    // Nothing for a key outside KeyCombination's set.
    static std::optional<KeySymbol> of(const std::string& key);
    // The portal's trigger text: CTRL, ALT, LOGO, SHIFT, then the key's name.
    static std::string portalTrigger(const KeyCombination& combination);
};

} // namespace ostrel
