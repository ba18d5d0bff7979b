/*
 * Chooses one global shortcut backend when constructed and forwards every call to it. detect goes
 * by Qt's platform name first and falls back to WAYLAND_DISPLAY, then DISPLAY. When no backend
 * could be made, kind stays none and all forwarded calls are ignored.
 */
#include "OstrelApp/Desktop/HotkeyService.hpp"

#include "OstrelApp/Desktop/PortalHotkeyBackend.hpp"
#include "OstrelApp/Desktop/X11HotkeyBackend.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QGuiApplication>

namespace ostrel {

HotkeyService::Desktop HotkeyService::detect()
{
    const QString platform = QGuiApplication::platformName();
    // startsWith also covers platform names that extend "wayland", such as wayland-egl.
    if (platform.startsWith(QLatin1String("wayland")))
        return Desktop::wayland;
    if (platform == QLatin1String("xcb"))
        return Desktop::x11;
    // WAYLAND_DISPLAY is checked before DISPLAY, so a session that sets both counts as Wayland.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return Desktop::wayland;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return Desktop::x11;
    return Desktop::other;
}

HotkeyService::HotkeyService(Desktop desktop)
{
    if (desktop == Desktop::x11) {
        // A failed X connection falls through to the unavailable log below and leaves kind none.
        if (auto x11 = X11HotkeyBackend::connect()) {
            backend_ = std::move(x11);
            kind_ = Kind::x11;
            ostrelLog("hotkeys: global shortcuts through key grabs on the X server");
            return;
        }
    } else if (desktop == Desktop::wayland) {
        // Whether the portal offers the interface shows at its first answer; it logs a refusal.
        backend_ = std::make_unique<PortalHotkeyBackend>();
        // Always taken under Wayland, even before the portal has said whether it supports the
        // interface.
        kind_ = Kind::portal;
        ostrelLog("hotkeys: global shortcuts through the desktop portal");
        return;
    }
    ostrelLog("hotkeys: global shortcuts are unavailable on this desktop; running without them");
}

HotkeyService::~HotkeyService() = default;

void HotkeyService::setOnActivated(Activated activated)
{
    // Without a backend the handler is dropped and never called.
    if (backend_)
        backend_->setOnActivated(std::move(activated));
}

void HotkeyService::bind(std::string_view name, const std::optional<KeyCombination>& combination)
{
    if (backend_)
        backend_->bind(name, combination);
}

void HotkeyService::setSuspended(bool suspended)
{
    if (backend_)
        backend_->setSuspended(suspended);
}

} // namespace ostrel
