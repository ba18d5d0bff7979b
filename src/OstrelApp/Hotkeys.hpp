// The global shortcuts while the application runs: binds each named
// shortcut's stored combination on the backend, binds again when the store
// changes one, and runs the handler of the one pressed. While the store says
// a recorder has the keyboard, the backend is suspended and presses do
// nothing. Releases them all when it goes. Logs what it binds ("hotkeys:
// registered contextAction=..."). Main thread only.
#pragma once

#include "OstrelApp/Observable.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ostrel {

class HotkeyBackend;
class ShortcutStore;

class Hotkeys {
public:
    // Shortcut name -> what its key-down does.
    using Handlers = std::map<std::string, std::function<void()>, std::less<>>;

    Hotkeys(ShortcutStore& store, HotkeyBackend& backend, Handlers handlers);
    ~Hotkeys();
    Hotkeys(const Hotkeys&) = delete;
    Hotkeys& operator=(const Hotkeys&) = delete;

    // A press of the named shortcut; an unknown name, or any name while a
    // recorder has the keyboard, does nothing.
    void activated(std::string_view name);

private:
    // Binds the stored combination; its text, or "none".
    std::string bind(std::string_view name);
    void suspend(bool suspended);

    ShortcutStore& store_;
    HotkeyBackend& backend_;
    Handlers handlers_;
    Subscription changes_;
    Subscription recording_;
};

} // namespace ostrel
