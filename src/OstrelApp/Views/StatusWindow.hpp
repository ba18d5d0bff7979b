// The status item's stand-in where no tray host shows it (and on a left click
// on the tray icon): a small window titled "Ostrel" with the dot, the status
// text, the language line and a button that pops up the status menu. The
// status label's accessible description is the item's accessibility value.
// The window is as wide as its lines up to normalWidth; a longer status text
// wraps there (a long error, in either language), and the window grows in
// height instead. Closing only hides it.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QPushButton;

namespace ostrel {

class MenuBarController;

class StatusWindow final : public QWidget {
public:
    // controller outlives the window; menu is the status menu (not owned).
    // opening (optional) runs the menu's opening before it pops up: the
    // window shows the status that follows, and the menu pops up at the
    // button where it then stands.
    StatusWindow(const MenuBarController& controller, QMenu* menu, std::function<void()> opening = {});

    // Reads the controller's status, dot, language line and accessibility
    // value again; the one-second refresh runs while shown and recording.
    void refresh();

    QLabel* statusLabel() const { return status_; }
    QLabel* languageLabel() const { return language_; }
    QPushButton* menuButton() const { return menuButton_; }
    bool refreshRunning() const { return ticker_.isActive(); }

    static constexpr int minimumWidth = 280;
    // The widest the window grows for its lines (within the screen).
    static constexpr int normalWidth = 420;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTicker();
    // Width for the full lines within normalWidth and the screen; the status
    // wraps to it, the language line is cut to it; then the height for both.
    void fitLines(const QString& status, const QString& language);

    const MenuBarController& controller_;
    QWidget* dot_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* language_ = nullptr;
    QPushButton* menuButton_ = nullptr;
    QTimer ticker_;
};

} // namespace ostrel
