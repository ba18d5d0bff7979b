// What the tray item shows of the menu's state, pushed through the
// TrayPresenter seam: the glyph (at attach), the dot, the tooltip and the
// accessibility value; and the menu as last built, kept live while it is open
// (the 1 s header tick, the context item's 0.6 s blink, status changes in
// place). Reads the state it is given; MenuBarController drives it. Main
// thread only.
#pragma once

#include "OstrelApp/DotAppearance.hpp"
#include "OstrelApp/MenuState.hpp"
#include "OstrelApp/StatusMenuBuilder.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class AppStrings;
class TrayPresenter;
class WallClock;

class StatusPresenter {
public:
    // All references outlive the presenter; reduceMotion is read at each dot
    // update and at each start of the blink (off when empty).
    StatusPresenter(const MenuState& state, const AppStrings& strings, const WallClock& clock, Executor& executor,
                    std::function<bool()> reduceMotion);
    ~StatusPresenter();
    StatusPresenter(const StatusPresenter&) = delete;
    StatusPresenter& operator=(const StatusPresenter&) = delete;

    // Creates the status item through the presenter (kept, not owned).
    void attach(TrayPresenter& presenter);
    bool attached() const { return presenter_ != nullptr; }

    // From the state as it is now; each does nothing visible before attach.
    void updateDot();
    void updateTooltip();
    void updateAccessibilityValue();
    const DotAppearance& dot() const { return dot_; }
    void flashButton();

    // Keeps a new build and hands it to the presenter; drops the old
    // header and context item.
    void showMenu(StatusMenu menu);
    const std::vector<MenuItemSpec>& menu() const { return menu_; }

    // The opening starts the header tick and the blink; the closing stops
    // both and leaves the context item at its full image.
    void opened();
    void closed();
    bool isOpen() const { return open_; }
    // The header and the context item follow the status in place; a running
    // blink keeps its phase.
    void refreshForStatus();
    void startActionBlink();
    void stopActionBlink();
    bool actionBlinkDimmed() const { return actionBlinkDimmed_; }
    bool actionBlinkRunning() const { return static_cast<bool>(actionBlinkTimer_); }
    bool headerTimerRunning() const { return static_cast<bool>(headerTimer_); }

private:
    std::string headerTitle() const;
    void setHeaderTitle(const std::string& title);
    void showContextImage(const std::optional<MenuIcon>& icon);
    void setContextTitle(const std::string& title);
    MenuItemSpec* contextItem();
    void scheduleHeaderTick();
    void scheduleBlinkTick();
    bool reduceMotion() const { return reduceMotion_ && reduceMotion_(); }

    const MenuState& state_;
    const AppStrings& strings_;
    const WallClock& clock_;
    Executor& executor_;
    std::function<bool()> reduceMotion_;
    const StatusMenuBuilder looks_;
    TrayPresenter* presenter_ = nullptr;
    DotAppearance dot_;

    // The menu as built; the header is its first item, the context item (when
    // the prompt leaves room for it) is at contextIndex_. A rebuild drops both.
    std::vector<MenuItemSpec> menu_;
    std::optional<std::size_t> contextIndex_;
    std::optional<MenuIcon> actionFullImage_;
    std::optional<MenuIcon> actionDimImage_;
    TaskHandle headerTimer_;
    TaskHandle actionBlinkTimer_;
    bool actionBlinkDimmed_ = false;
    bool open_ = false;
};

} // namespace ostrel
