// The Qt form of the tray item: a QSystemTrayIcon (StatusNotifierItem where a
// host watches the session bus, else XEmbed) showing the glyph-and-dot icon
// frames, the tooltip and a menu with Quit. A pulsing dot is animated by
// re-rendering the frames. Without a tray host it logs once.
#pragma once

#include "OstrelApp/TrayPresenter.hpp"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace ostrel {

class AppStrings;

class QtTrayPresenter final : public TrayPresenter {
public:
    QtTrayPresenter(const AppStrings& strings, std::function<void()> onQuit);
    ~QtTrayPresenter() override;

    void install() override;
    void showDot(const DotAppearance& dot) override;
    void setTooltip(const std::string& tooltip) override;
    void setAccessibilityValue(const std::string& value) override;
    void flashButton(double from) override;

    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    const std::string& accessibilityValue() const { return accessibility_; }
    // The dot opacity of the frame on show (for tests).
    double shownDotOpacity() const { return shownOpacity_; }
    // The whole icon's opacity of the frame on show (a flash fades it back to 1).
    double shownIconOpacity() const { return shownIconOpacity_; }

private:
    void renderFrame();

    const AppStrings& strings_;
    std::function<void()> onQuit_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    DotAppearance dot_;
    std::string accessibility_;
    QTimer pulseTimer_;
    QElapsedTimer pulseClock_;
    double shownOpacity_ = -1;
    QTimer flashTimer_;
    QElapsedTimer flashClock_;
    double flashFrom_ = 1;
    double shownIconOpacity_ = 1;
};

} // namespace ostrel
