// The General tab's widgets over GeneralTabModel, the assistant registration
// section last.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Settings/GeneralTabModel.hpp"

#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class ElidedLabel;
class ShortcutEdit;

class GeneralTab : public QWidget {
public:
    GeneralTab(GeneralTabModel& model, QWidget* parent = nullptr);

    QComboBox* languagePicker() const { return language_; }
    QCheckBox* launchToggle() const { return launch_; }
    ShortcutEdit* shortcutEdit(std::string_view name) const;
    // The line under a recorder saying why its combination was refused.
    QLabel* shortcutNote(std::string_view name) const;
    QMessageBox* restartConfirmation() const { return confirm_; }
    QLabel* assistantIntro() const { return mcpIntro_; }
    ElidedLabel* assistantCommand() const { return mcpCommand_; }
    QToolButton* assistantCopyButton() const { return mcpCopy_; }
    QPushButton* assistantAddButton() const { return mcpAdd_; }
    QMessageBox* assistantAlert() const { return mcpAlert_; }
    QWidget* notificationsRow() const { return notificationsRow_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* shortcutRow(const char* name, const char* key);
    QWidget* assistantSection();
    // The tool's path and presence, read again: without the tool the section
    // keeps only its first line, which says so.
    void showAssistantRows();
    void showConfirmation();
    void showAssistantAlert();
    void showNotificationRow();

    GeneralTabModel& model_;
    QComboBox* language_;
    QCheckBox* launch_;
    QCheckBox* notifications_;
    QWidget* notificationsRow_;
    QLabel* notificationsNote_ = nullptr;
    QPushButton* notificationsEnable_ = nullptr;
    ShortcutEdit* contextEdit_ = nullptr;
    ShortcutEdit* libraryEdit_ = nullptr;
    QLabel* contextNote_ = nullptr;
    QLabel* libraryNote_ = nullptr;
    QMessageBox* confirm_ = nullptr;
    QFormLayout* mcpForm_ = nullptr;
    QLabel* mcpIntro_ = nullptr;
    QWidget* mcpCommandRow_ = nullptr;
    ElidedLabel* mcpCommand_ = nullptr;
    QToolButton* mcpCopy_ = nullptr;
    QPushButton* mcpAdd_ = nullptr;
    QMessageBox* mcpAlert_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace ostrel
