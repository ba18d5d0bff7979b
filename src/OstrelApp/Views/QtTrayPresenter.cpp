#include "OstrelApp/Views/QtTrayPresenter.hpp"

#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Views/QtStatusMenu.hpp"
#include "OstrelApp/Views/TrayIconRenderer.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel {

QtTrayPresenter::Throttle::Throttle(std::function<void()> work) : work_(std::move(work))
{
    frame_.setSingleShot(true);
    frame_.setInterval(refreshFrameMs);
    QObject::connect(&frame_, &QTimer::timeout, [this] {
        // What came during the frame shows now; the next frame is held alike.
        if (due_)
            run();
    });
}

void QtTrayPresenter::Throttle::request()
{
    due_ = true;
    // Before the loop runs nothing waits on it, and nothing would end the
    // frame: the start's pushes are shown as they come.
    if (!frame_.isActive() || QThread::currentThread()->loopLevel() == 0)
        run();
}

void QtTrayPresenter::Throttle::flush()
{
    if (due_)
        run();
}

void QtTrayPresenter::Throttle::run()
{
    due_ = false;
    ++runs_;
    frame_.start();
    work_();
}

QtTrayPresenter::QtTrayPresenter(MenuBarController& controller, std::function<bool()> hostPresent)
    : controller_(controller)
    , hostPresent_(std::move(hostPresent))
{
    pulseTimer_.setInterval(1000 / pulseFramesPerSecond);
    QObject::connect(&pulseTimer_, &QTimer::timeout, [this] { renderFrame(); });
    flashTimer_.setInterval(flashFrameMs);
    QObject::connect(&flashTimer_, &QTimer::timeout, [this] {
        if (++flashIndex_ + 1 >= flashFrames_.size())
            flashTimer_.stop();
        renderFrame();
    });
    openLimit_.setSingleShot(true);
    openLimit_.setInterval(openMenuLimitMs);
    QObject::connect(&openLimit_, &QTimer::timeout, [this] {
        if (opening_)
            menuAboutToHide();
    });
}

QtTrayPresenter::~QtTrayPresenter()
{
    // A menu open at the end is closed for the controller now, while all of
    // the presenter still stands (its timers stop); the hide that comes with
    // destroying the menu must not reach the controller again.
    for (const auto& connection : menuSignals_)
        QObject::disconnect(connection);
    if (opening_) {
        opening_ = false;
        controller_.menuDidClose();
    }
    delete window_.data();
}

QMenu* QtTrayPresenter::menu() const { return menu_ ? menu_->menu() : nullptr; }

void QtTrayPresenter::install()
{
    if (menu_)
        return;
    menu_ = std::make_unique<QtStatusMenu>(
        [this](MenuAction action, const MenuPayload& payload) { controller_.performAction(action, payload); });
    menuSignals_[0] = QObject::connect(menu_->menu(), &QMenu::aboutToShow, [this] { menuAboutToShow(); });
    menuSignals_[1] = QObject::connect(menu_->menu(), &QMenu::aboutToHide, [this] { menuAboutToHide(); });
    // A new scheme changes the glyph's colour.
    appearance_ = AppearanceProvider::shared().observe([this](const Appearance&) {
        shownKey_.clear();
        renderFrame();
    });
    if (!hostPresent_ || hostPresent_())
        makeTrayIcon();
    hostSeen_ = tray_ && (hostPresent_ || QSystemTrayIcon::isSystemTrayAvailable());
    if (!hostSeen_) {
        ostrelLog("app: no system tray host on this desktop; showing the status window");
        showStatusWindow();
    }
}

void QtTrayPresenter::makeTrayIcon()
{
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(menu_->menu());
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showStatusWindow();
    });
    tray_->setToolTip(QString::fromStdString(controller_.tooltip()));
    shownKey_.clear();
    renderFrame();
    tray_->show();
}

void QtTrayPresenter::hostAppeared()
{
    if (!menu_)
        return;
    if (!tray_) {
        ostrelLog("app: a system tray host appeared; the status item goes up there");
        makeTrayIcon();
    } else if (!hostSeen_) {
        ostrelLog("app: a system tray host appeared again; the status item goes back up");
        tray_->show();
    }
    if (std::exchange(hostSeen_, true))
        return; // already up: a window the user opened from the icon stays
    // The menu open from the window's button stays until the user closes it.
    if (window_ && !opening_)
        window_->hide();
}

void QtTrayPresenter::hostGone()
{
    if (!menu_ || !hostSeen_)
        return;
    ostrelLog("app: the system tray host went away; showing the status window");
    hostSeen_ = false;
    if (tray_)
        tray_->hide();
    // A menu the gone host had open never reports its close; one the
    // window's button opened is still on screen and will.
    if (opening_ && !(menu() && menu()->isVisible()))
        menuAboutToHide();
    standIn();
}

void QtTrayPresenter::showStatusWindow()
{
    standIn();
    window_->raise();
    window_->activateWindow();
}

void QtTrayPresenter::standIn()
{
    if (!window_) {
        window_ = new StatusWindow(controller_, menu(), [this] { menuAboutToShow(); });
        if (onStatusWindowMade)
            onStatusWindowMade(*window_);
    }
    window_->refresh();
    if (window_->isMinimized())
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
}

void QtTrayPresenter::showDot(const DotAppearance& dot)
{
    dot_ = dot;
    if (dot_.visible && dot_.pulse) {
        pulseClock_.start();
        pulseTimer_.start();
    } else {
        pulseTimer_.stop();
    }
    view_.request();
}

void QtTrayPresenter::setTooltip(const std::string& tooltip)
{
    tooltip_ = tooltip;
    view_.request();
}

void QtTrayPresenter::setAccessibilityValue(const std::string& value)
{
    accessibility_ = value;
    view_.request();
}

void QtTrayPresenter::refreshView()
{
    renderFrame();
    if (const auto tooltip = std::exchange(tooltip_, std::nullopt); tooltip && tray_)
        tray_->setToolTip(QString::fromStdString(*tooltip));
    if (window_)
        window_->refresh();
}

void QtTrayPresenter::refreshNow()
{
    view_.flush();
    menuRebuild_.flush();
}

std::vector<double> QtTrayPresenter::flashAlphas(double from)
{
    from = std::clamp(from, 0.0, 1.0);
    std::vector<double> alphas;
    constexpr int steps = 3; // four frames: the dip and three on the way back
    for (int i = 0; i < steps; ++i)
        alphas.push_back(from + (1.0 - from) * i / steps);
    alphas.push_back(1.0);
    return alphas;
}

void QtTrayPresenter::flashButton(double from)
{
    if (!tray_)
        return;
    flashFrames_ = flashAlphas(from);
    flashIndex_ = 0;
    flashTimer_.start();
    renderFrame();
}

int QtTrayPresenter::pulseStep(double halfPeriod, double t)
{
    const int cycle = std::max(1, int(std::lround(2 * halfPeriod * pulseFramesPerSecond)));
    return int(std::floor(std::max(0.0, t) * pulseFramesPerSecond)) % cycle;
}

QColor QtTrayPresenter::glyphColor() const
{
    return TrayIconRenderer::panelGlyphColor(AppearanceProvider::shared().isDark(),
                                             QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")));
}

void QtTrayPresenter::renderFrame()
{
    if (!tray_)
        return;
    double opacity = dot_.opacityAt(0);
    int step = 0;
    if (dot_.visible && dot_.pulse && pulseClock_.isValid()) {
        step = pulseStep(dot_.pulse->halfPeriod, pulseClock_.elapsed() / 1000.0);
        opacity = dot_.opacityAt(double(step) / pulseFramesPerSecond);
    }
    const double alpha = flashIndex_ < flashFrames_.size() ? flashFrames_[flashIndex_] : 1.0;
    const QColor glyph = glyphColor();
    // One frame per look: the dot's colour, its sampled opacity, the flash
    // and the glyph's colour.
    const QString key = QStringLiteral("%1/%2/%3/%4/%5")
                            .arg(dot_.visible ? QString::fromStdString(dot_.color.hex()) : QStringLiteral("-"))
                            .arg(std::lround(opacity * 1000))
                            .arg(std::lround(alpha * 1000))
                            .arg(glyph.name())
                            .arg(step);
    if (key == shownKey_)
        return;
    auto found = frames_.find(key);
    if (found == frames_.end()) {
        found = frames_.insert(key, TrayIconRenderer::renderIcon(dot_, opacity, glyph, alpha));
        ++framesDrawn_;
    }
    shownKey_ = key;
    shownIcon_ = found.value();
    shownOpacity_ = opacity;
    shownAlpha_ = alpha;
    ++framesSent_;
    tray_->setIcon(shownIcon_);
}

void QtTrayPresenter::rebuildMenu()
{
    if (menu_)
        menu_->setItems(menuItems_);
}

void QtTrayPresenter::setMenu(const std::vector<MenuItemSpec>& items)
{
    menuItems_ = items;
    menuRebuild_.request();
}

void QtTrayPresenter::updateHeaderItem(const std::string& title)
{
    if (menu_)
        menu_->updateHeader(title);
}

void QtTrayPresenter::updateContextItem(const std::string& title, const std::optional<MenuIcon>& icon)
{
    if (menu_)
        menu_->updateContext(title, icon);
}

void QtTrayPresenter::menuAboutToShow()
{
    // Once an opening: the status window runs it before it pops the menu up.
    if (opening_)
        return;
    // The menu of this opening, built now, then the opening's own effects
    // (an error is shown once, the header tick and the blink start).
    controller_.menuNeedsUpdate();
    menuRebuild_.flush();
    opening_ = true;
    controller_.menuWillOpen();
    // The items the opening built anew (a failure seen) and the status it
    // left show in this opening.
    menuRebuild_.flush();
    view_.flush();
    openLimit_.start();
}

void QtTrayPresenter::menuAboutToHide()
{
    openLimit_.stop();
    if (!opening_)
        return;
    opening_ = false;
    controller_.menuDidClose();
}

} // namespace ostrel
