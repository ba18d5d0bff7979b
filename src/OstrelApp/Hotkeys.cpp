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
    changes_ = store_.observe([this](std::string_view name) {
        if (handlers_.find(name) != handlers_.end())
            ostrelLog("hotkeys: " + std::string(name) + " is now " + bind(name));
    });
}

Hotkeys::~Hotkeys()
{
    changes_.reset();
    backend_.setOnActivated(nullptr);
    for (const auto& [name, handler] : handlers_)
        backend_.bind(name, std::nullopt);
}

std::string Hotkeys::bind(std::string_view name)
{
    const auto combination = store_.shortcut(name);
    backend_.bind(name, combination);
    return combination ? combination->text() : "none";
}

void Hotkeys::activated(std::string_view name)
{
    const auto found = handlers_.find(name);
    if (found != handlers_.end() && found->second)
        found->second();
}

} // namespace ostrel
