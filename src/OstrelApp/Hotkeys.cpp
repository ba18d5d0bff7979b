#include "OstrelApp/Hotkeys.hpp"

#include "OstrelApp/HotkeyBackend.hpp"
#include "OstrelApp/ShortcutStore.hpp"

namespace ostrel {

Hotkeys::Hotkeys(ShortcutStore& store, HotkeyBackend& backend, Handlers handlers)
    : store_(store), backend_(backend), handlers_(std::move(handlers))
{
    backend_.setOnActivated([this](const std::string& name) { activated(name); });
    for (const auto& [name, handler] : handlers_)
        bind(name);
    changes_ = store_.observe([this](std::string_view name) {
        if (handlers_.find(name) != handlers_.end())
            bind(name);
    });
}

Hotkeys::~Hotkeys()
{
    changes_.reset();
    backend_.setOnActivated(nullptr);
    for (const auto& [name, handler] : handlers_)
        backend_.bind(name, std::nullopt);
}

void Hotkeys::bind(std::string_view name) { backend_.bind(name, store_.shortcut(name)); }

void Hotkeys::activated(std::string_view name)
{
    const auto found = handlers_.find(name);
    if (found != handlers_.end() && found->second)
        found->second();
}

} // namespace ostrel
