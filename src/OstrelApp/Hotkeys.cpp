/*
 * Binds every handler's shortcut on the backend at construction, logging each name with its
 * combination text or "none", and binds again when the store reports a change to a handled name.
 * The store's recording flag suspends the backend and makes presses do nothing. The destructor
 * drops both subscriptions first, then clears the press callback, unbinds every handled name and
 * lifts any suspension.
 */
#include "OstrelApp/Hotkeys.hpp"

#include "OstrelApp/HotkeyBackend.hpp"
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

namespace ostrel {

Hotkeys::Hotkeys(ShortcutStore& store, HotkeyBackend& backend, Handlers handlers)
    : store_(store), backend_(backend), handlers_(std::move(handlers))
{
    backend_.setOnActivated([this](const std::string& name) { activated(name); });
    std::string registered;
    for (const auto& [name, handler] : handlers_)
        registered += " " + name + "=" + bind(name);
    ostrelLog("hotkeys: registered" + registered);
    // Changes to names without a handler are ignored, so only handled shortcuts ever reach the
    // backend.
    changes_ = store_.observe([this](std::string_view name) {
        if (handlers_.find(name) != handlers_.end())
            ostrelLog("hotkeys: " + std::string(name) + " is now " + bind(name));
    });
    recording_ = store_.recording.observe([this](bool recording) { suspend(recording); });
    // A recording already under way at construction suspends the backend at once.
    if (store_.recording.get())
        suspend(true);
}

Hotkeys::~Hotkeys()
{
    // The subscriptions go first, so no store change can bind a name again after the unbinding
    // below.
    changes_.reset();
    recording_.reset();
    backend_.setOnActivated(nullptr);
    for (const auto& [name, handler] : handlers_)
        backend_.bind(name, std::nullopt);
    backend_.setSuspended(false);
}

std::string Hotkeys::bind(std::string_view name)
{
    const auto combination = store_.shortcut(name);
    backend_.bind(name, combination);
    return combination ? combination->text() : "none";
}

void Hotkeys::suspend(bool suspended)
{
    backend_.setSuspended(suspended);
    ostrelLog(suspended ? "hotkeys: suspended while a shortcut is recorded" : "hotkeys: resumed");
}

void Hotkeys::activated(std::string_view name)
{
    // The portal keeps delivering presses while suspended; the X server may
    // have sent one just before.
    if (store_.recording.get()) {
        ostrelLog("hotkeys: " + std::string(name) + " pressed while a shortcut is recorded; not acted on");
        return;
    }
    const auto found = handlers_.find(name);
    // A handler entry holding an empty function is treated like an unknown name.
    if (found != handlers_.end() && found->second)
        found->second();
}

} // namespace ostrel
