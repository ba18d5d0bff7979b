// What grabs global key combinations on this desktop (the X server, the
// portal's GlobalShortcuts) behind one seam: Hotkeys binds the stored
// combinations on it; OstrelAppDesktop's HotkeyService is the real one.
#pragma once

#include "OstrelApp/KeyCombination.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class HotkeyBackend {
public:
    using Activated = std::function<void(const std::string& name)>;

    virtual ~HotkeyBackend() = default;
    // On the main thread, once per press (key-down) of a bound combination.
    virtual void setOnActivated(Activated activated) = 0;
    // Binds the named shortcut to the combination, releasing what it had;
    // nothing releases it. A combination the desktop refuses is logged by
    // the backend, and the application goes on without it.
    virtual void bind(std::string_view name, const std::optional<KeyCombination>& combination) = 0;
    // While suspended, the bound combinations' keys reach the focused window
    // where the desktop lets them (the X server's grabs are released); binds
    // made meanwhile take hold when it ends. Presses the desktop still
    // reports are Hotkeys' to drop.
    virtual void setSuspended(bool suspended) = 0;
};

} // namespace ostrel
