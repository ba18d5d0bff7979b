#include "OstrelPlatform/Desktop/QtTrayPresenter.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Desktop/TrayIconRenderer.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cmath>

namespace ostrel {

namespace {

// Frames of a pulse: often enough to look smooth, rarely enough for the bus.
constexpr int kPulseFrameMs = 100;

} // namespace

QtTrayPresenter::QtTrayPresenter(const AppStrings& strings, std::function<void()> onQuit)
    : strings_(strings)
    , onQuit_(std::move(onQuit))
{
    pulseTimer_.setInterval(kPulseFrameMs);
    QObject::connect(&pulseTimer_, &QTimer::timeout, [this] { renderFrame(); });
}

QtTrayPresenter::~QtTrayPresenter() = default;

void QtTrayPresenter::install()
{
    if (tray_)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        ostrelLog("app: no system tray host on this desktop; the status item is not shown");
    menu_ = std::make_unique<QMenu>();
    QAction* quit = menu_->addAction(QString::fromStdString(strings_.text("menu.quit")));
    QObject::connect(quit, &QAction::triggered, [this] {
        if (onQuit_)
            onQuit_();
    });
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(menu_.get());
    renderFrame();
    tray_->show();
}

void QtTrayPresenter::showDot(const DotAppearance& dot)
{
    dot_ = dot;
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

void QtTrayPresenter::renderFrame()
{
    if (!tray_)
        return;
    const double t = dot_.pulse && pulseClock_.isValid() ? pulseClock_.elapsed() / 1000.0 : 0;
    const double opacity = dot_.opacityAt(t);
    // An unchanged frame is not sent again.
    if (shownOpacity_ >= 0 && std::fabs(opacity - shownOpacity_) < 0.01)
        return;
    shownOpacity_ = opacity;
    const QColor glyph = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (const int size : {22, 44})
        icon.addPixmap(QPixmap::fromImage(TrayIconRenderer::render(size, dot_, opacity, glyph)));
    tray_->setIcon(icon);
}

} // namespace ostrel
