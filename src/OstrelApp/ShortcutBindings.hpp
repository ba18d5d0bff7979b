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

// What became of a combination given to the store: stored, or why not (the
// old one stays).
struct ShortcutChange {
    enum class Outcome {
        stored,
        notACombination, // a key the global shortcuts cannot take
        notGlobal,       // no Ctrl, Alt or Super
        taken,           // the other shortcut has it
        notStored,       // an unknown shortcut, or the defaults could not be written
    };
    Outcome outcome = Outcome::stored;
    std::string holder; // taken: the name of the shortcut that has it

    bool stored() const { return outcome == Outcome::stored; }
    explicit operator bool() const { return stored(); }
    bool operator==(const ShortcutChange&) const = default;
};

class ShortcutBindings {
public:
    virtual ~ShortcutBindings() = default;
    virtual std::string combination(std::string_view name) const = 0;
    virtual ShortcutChange setCombination(std::string_view name, std::string_view combination) = 0;
    // A recorder takes the keyboard (true) or leaves it (false).
    virtual void setRecording(bool recording) = 0;
};

} // namespace ostrel
