// The status item's stand-in where no tray host shows it (and on a left click
// on the tray icon): a small window titled "Ostrel" with the dot, the status
// text, the language line and a button that pops up the status menu. The
// status label's accessible description is the item's accessibility value.
// Closing only hides it.
#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;

namespace ostrel {

class MenuBarController;

class StatusWindow final : public QWidget {
public:
    // controller outlives the window; menu is the status menu (not owned).
    StatusWindow(const MenuBarController& controller, QMenu* menu);

    // Reads the controller's status, dot, language line and accessibility
    // value again; the one-second refresh runs while shown and recording.
    void refresh();

    QLabel* statusLabel() const { return status_; }
    QLabel* languageLabel() const { return language_; }
    QPushButton* menuButton() const { return menuButton_; }
    bool refreshRunning() const { return ticker_.isActive(); }

    static constexpr int minimumWidth = 280;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTicker();
    // Width for the full lines within the screen, then each line as it fits.
    void fitLines(const QString& status, const QString& language);

    const MenuBarController& controller_;
    QWidget* dot_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* language_ = nullptr;
    QPushButton* menuButton_ = nullptr;
    QTimer ticker_;
};

} // namespace ostrel
