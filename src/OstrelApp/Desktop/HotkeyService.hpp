// The global shortcuts' backend for the desktop the application runs on:
// key grabs on the X root window under X11, the desktop portal's
// GlobalShortcuts under Wayland, and none elsewhere (logged once). Needs the
// Qt event loop; main thread.
#pragma once

#include "OstrelApp/HotkeyBackend.hpp"

#include <memory>
#include <string_view>

namespace ostrel {

class HotkeyService final : public HotkeyBackend {
public:
    enum class Desktop { x11, wayland, other };
    enum class Kind { x11, portal, none };

    // The platform Qt runs on decides; without one (offscreen, minimal) the
    // display variables do.
    static Desktop detect();

    explicit HotkeyService(Desktop desktop = detect());
    ~HotkeyService() override;

    Kind kind() const { return kind_; }
    void setOnActivated(Activated activated) override;
    void bind(std::string_view name, const std::optional<KeyCombination>& combination) override;
    void setSuspended(bool suspended) override;

private:
    std::unique_ptr<HotkeyBackend> backend_;
    Kind kind_ = Kind::none;
};

} // namespace ostrel
