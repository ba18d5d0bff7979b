// The Qt form of the tray item: a QSystemTrayIcon (StatusNotifierItem where a
// host watches the session bus, else XEmbed) showing the glyph-and-dot icon
// frames, the tooltip and the status menu built from the controller's model.
// A pulsing dot is sampled at most 8 times a second into cached frames (each
// new frame costs the host a fetch); steady statuses schedule nothing.
// What the controller pushes reaches the icon, tooltip and status window, and
// apart from them the closed menu, at most once a frame: the first push after
// a quiet frame at once, the rest of a burst (a thousand files taken at once,
// a status each) in one refresh at the end of the frame. Before the event
// loop runs (the program's start, a test without a loop) pushes show at once.
// Without a tray host, and on a left click on the icon, the status window
// shows the same status and menu. Given a host probe, the presenter makes no
// tray query (Qt settles its protocol at the first) until a host is there,
// puts the icon up when one appears later and the window back when it goes.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelApp/Views/StatusWindow.hpp"

#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace ostrel {

class MenuBarController;
class QtStatusMenu;

class QtTrayPresenter final : public TrayPresenter {
public:
    static constexpr int pulseFramesPerSecond = 8;
    // The least time between two refreshes of the view, and of the menu.
    static constexpr int refreshFrameMs = 16;
    // Some hosts never report the menu's close: the live refresh ends this
    // long after the opening anyway.
    static constexpr int openMenuLimitMs = 60'000;

    // The controller outlives the presenter; the menu's items run its actions.
    // hostPresent says whether a tray host is there now; without it the
    // icon is made at install and Qt's own answer decides.
    explicit QtTrayPresenter(MenuBarController& controller, std::function<bool()> hostPresent = {});
    ~QtTrayPresenter() override;

    void install() override;
    void showDot(const DotAppearance& dot) override;
    void setTooltip(const std::string& tooltip) override;
    void setAccessibilityValue(const std::string& value) override;
    void flashButton(double from) override;
    void setMenu(const std::vector<MenuItemSpec>& items) override;
    void updateHeaderItem(const std::string& title) override;
    void updateContextItem(const std::string& title, const std::optional<MenuIcon>& icon) override;

    // The menu's opening and close as the tray or the window report them.
    void menuAboutToShow();
    void menuAboutToHide();
    // For tests: a shorter limit for a menu whose close is never reported.
    void setOpenMenuLimit(int ms) { openLimit_.setInterval(ms); }
    // Shows and raises the status window (also out of a minimised state),
    // creating it on first use.
    void showStatusWindow();
    // A tray host appeared after install (or came back): the icon goes up,
    // and the status window that stood in for it goes as on a desktop that
    // had a tray from the start (a left click on the icon brings it back).
    void hostAppeared();
    // The tray host went away: the icon comes down (Qt would otherwise
    // re-dock or re-register it by itself, a second way up beside ours) and
    // the status window stands in until a host appears again.
    void hostGone();
    // Whether a host shows the icon (else the status window stands in).
    bool iconShown() const { return tray_ && hostSeen_; }
    // Hears the status window once, when it is made (at install without a
    // tray host, else at the first left click): the program gives it the
    // drop target and the main menu's items there.
    std::function<void(StatusWindow& window)> onStatusWindowMade;

    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    QMenu* menu() const;
    QtStatusMenu* statusMenu() const { return menu_.get(); }
    StatusWindow* statusWindow() const { return window_; }
    const std::string& accessibilityValue() const { return accessibility_; }
    // The frame on show: its dot opacity and whole-icon alpha, and how many
    // frames were sent to the tray and how many were drawn (cache misses).
    double shownDotOpacity() const { return shownOpacity_; }
    double shownIconOpacity() const { return shownAlpha_; }
    const QIcon& shownIcon() const { return shownIcon_; }
    int framesSent() const { return framesSent_; }
    int framesDrawn() const { return framesDrawn_; }
    // Refreshes of the view (icon frame, tooltip, window layout) and
    // rebuilds of the menu so far, and whether one waits for its frame's end.
    int viewRefreshes() const { return view_.runs(); }
    int menuRebuilds() const { return menuRebuild_.runs(); }
    bool refreshPending() const { return view_.pending() || menuRebuild_.pending(); }
    // What waits for the end of its frame is shown now (a reader that needs
    // the view as pushed, the menu at its opening).
    void refreshNow();

    // The flash: the whole icon's alpha at each of its frames, from `from`
    // back to 1 over about 250 ms.
    static std::vector<double> flashAlphas(double from);
    static constexpr int flashFrameMs = 83;
    // The pulse step shown t seconds into a pulse of the given half period.
    static int pulseStep(double halfPeriod, double t);

private:
    // Runs its work at once when the last run is a frame ago, else once at
    // the end of that frame however often it is asked meanwhile.
    class Throttle {
    public:
        explicit Throttle(std::function<void()> work);
        void request();
        // A run that waits happens now.
        void flush();
        bool pending() const { return due_; }
        int runs() const { return runs_; }

    private:
        void run();
        std::function<void()> work_;
        QTimer frame_;
        bool due_ = false;
        int runs_ = 0;
    };

    void makeTrayIcon();
    // The icon's frame, the tooltip and the window, from the controller as it is now.
    void refreshView();
    void rebuildMenu();
    // The status window made when needed, refreshed and shown (not raised).
    void standIn();
    void renderFrame();
    QColor glyphColor() const;

    MenuBarController& controller_;
    std::function<bool()> hostPresent_;
    bool hostSeen_ = false;
    std::unique_ptr<QtStatusMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<StatusWindow> window_;
    DotAppearance dot_;
    std::string accessibility_;
    QTimer pulseTimer_;
    QElapsedTimer pulseClock_;
    QTimer flashTimer_;
    std::vector<double> flashFrames_;
    std::size_t flashIndex_ = 0;
    QTimer openLimit_;
    QMetaObject::Connection menuSignals_[2];
    bool opening_ = false;
    Subscription appearance_;
    QHash<QString, QIcon> frames_;
    QString shownKey_;
    QIcon shownIcon_;
    double shownOpacity_ = -1;
    double shownAlpha_ = 1;
    int framesSent_ = 0;
    int framesDrawn_ = 0;
    // Pushed and not yet shown: the tooltip (nothing when none was pushed).
    std::optional<std::string> tooltip_;
    std::vector<MenuItemSpec> menuItems_;
    Throttle view_{[this] { refreshView(); }};
    Throttle menuRebuild_{[this] { rebuildMenu(); }};
};

} // namespace ostrel
