/*
 * Drives the tray item. install builds the Quit menu and the QSystemTrayIcon, showDot and
 * flashButton record what to show, and every change ends in renderFrame, which composes the icon
 * at 22 and 44 pixels. Two timers share renderFrame: the pulse timer ticks while a visible dot
 * pulses, and the flash timer runs until the fade back to full opacity ends and then stops itself.
 * The last shown dot and icon opacities are kept, so a frame within 0.01 of both is skipped.
 * Before install, renderFrame does nothing, so showDot only records the dot.
 */
#include "OstrelPlatform/Desktop/QtTrayPresenter.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Desktop/TrayIconRenderer.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Frames of a pulse: often enough to look smooth, rarely enough for the bus.
constexpr int kPulseFrameMs = 100;
// A flash fades back over the usual length of a desktop animation.
constexpr double kFlashMs = 250;
constexpr int kFlashFrameMs = 25;

// Returns the image as it is at opacity 1 or more. Otherwise it paints the image at that opacity
// onto a transparent premultiplied copy of the same size, so a flash at 0.4 yields the icon at 40%
// alpha.
QImage withOpacity(QImage image, double opacity)
{
    if (opacity >= 1)
        return image;
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(image.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setOpacity(opacity);
    painter.drawImage(QPointF(0, 0), image);
    return out;
}

} // namespace

// Both timeouts call renderFrame, which reads its own clocks, so the intervals set the frame rate
// and not the animation's speed.
QtTrayPresenter::QtTrayPresenter(const AppStrings& strings, std::function<void()> onQuit)
    : strings_(strings)
    , onQuit_(std::move(onQuit))
{
    pulseTimer_.setInterval(kPulseFrameMs);
    QObject::connect(&pulseTimer_, &QTimer::timeout, [this] { renderFrame(); });
    flashTimer_.setInterval(kFlashFrameMs);
    QObject::connect(&flashTimer_, &QTimer::timeout, [this] { renderFrame(); });
}

QtTrayPresenter::~QtTrayPresenter() = default;

void QtTrayPresenter::install()
{
    // A second install returns at once, so the menu and icon are created only once.
    if (tray_)
        return;
    // Without a tray host the icon is still created and shown; the log line is the only sign of
    // the case.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        ostrelLog("app: no system tray host on this desktop; the status item is not shown");
    menu_ = std::make_unique<QMenu>();
    QAction* quit = menu_->addAction(QString::fromStdString(strings_.text("menu.quit")));
    QObject::connect(quit, &QAction::triggered, [this] {
        if (onQuit_)
            onQuit_();
    });
    tray_ = std::make_unique<QSystemTrayIcon>();
    // menu_ keeps ownership of the menu; the tray only points to it, so the menu must outlive the
    // tray.
    tray_->setContextMenu(menu_.get());
    // The first frame is rendered before show, so the item never appears without an icon.
    renderFrame();
    tray_->show();
}

void QtTrayPresenter::showDot(const DotAppearance& dot)
{
    dot_ = dot;
    // Resetting the shown opacity forces the next renderFrame to draw. Without it, a new dot whose
    // only change is its colour would fall under the unchanged-frame check and be skipped.
    shownOpacity_ = -1;
    if (dot_.visible && dot_.pulse) {
        pulseClock_.start();
        pulseTimer_.start();
    } else {
        pulseTimer_.stop();
    }
    renderFrame();
}

void QtTrayPresenter::setTooltip(const std::string& tooltip)
{
    if (tray_)
        tray_->setToolTip(QString::fromStdString(tooltip));
}

void QtTrayPresenter::setAccessibilityValue(const std::string& value) { accessibility_ = value; }

// Sets the icon's opacity to `from`, clamped to 0..1, and fades it back to 1 over kFlashMs. For
// example, starting from 0.3, the icon is at 0.65 after 125 ms. The call is ignored before
// install.
void QtTrayPresenter::flashButton(double from)
{
    if (!tray_)
        return;
    flashFrom_ = std::clamp(from, 0.0, 1.0);
    flashClock_.start();
    flashTimer_.start();
    renderFrame();
}

void QtTrayPresenter::renderFrame()
{
    if (!tray_)
        return;
    // Gives the pulse time in seconds. A dot that does not pulse, or whose clock was never
    // started, is evaluated at t = 0.
    const double t = dot_.pulse && pulseClock_.isValid() ? pulseClock_.elapsed() / 1000.0 : 0;
    const double opacity = dot_.opacityAt(t);
    double iconOpacity = 1;
    if (flashTimer_.isActive()) {
        // The fade is linear, with elapsed / 250 ms capped at 1. The frame that reaches 1 draws at
        // full opacity and stops the timer.
        const double progress = std::min(1.0, flashClock_.elapsed() / kFlashMs);
        iconOpacity = flashFrom_ + (1 - flashFrom_) * progress;
        if (progress >= 1)
            flashTimer_.stop();
    }
    // An unchanged frame is not sent again.
    if (shownOpacity_ >= 0 && std::fabs(opacity - shownOpacity_) < 0.01 &&
        std::fabs(iconOpacity - shownIconOpacity_) < 0.01)
        return;
    shownOpacity_ = opacity;
    shownIconOpacity_ = iconOpacity;
    // The palette is read on each drawn frame, so the glyph follows the current window text
    // colour.
    const QColor glyph = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (const int size : {22, 44})
        icon.addPixmap(QPixmap::fromImage(withOpacity(TrayIconRenderer::render(size, dot_, opacity, glyph), iconOpacity)));
    tray_->setIcon(icon);
}

} // namespace ostrel
