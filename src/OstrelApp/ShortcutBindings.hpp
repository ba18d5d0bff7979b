// What the General tab's shortcut recorders read and write: the key
// combination of a global shortcut ("contextAction", "openLibrary") in the
// hotkey store's text form ("Super+Shift+L"; empty = no shortcut). The hotkey
// store implements it and registers a change at once; tests use a fake. While
// a recorder has the keyboard the global hotkeys stand aside, so a combination
// they hold reaches the recorder instead of firing.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

class ShortcutBindings {
public:
    virtual ~ShortcutBindings() = default;
    virtual std::string combination(std::string_view name) const = 0;
    // Returns false when the store refuses the combination (it keeps the old one).
    virtual bool setCombination(std::string_view name, std::string_view combination) = 0;
    // A recorder takes the keyboard (true) or leaves it (false).
    virtual void setRecording(bool recording) = 0;
};

} // namespace ostrel
