// The General tab's widgets over GeneralTabModel. The assistant registration
// section goes into assistantSlot() when its issue lands.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Settings/GeneralTabModel.hpp"

#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class GeneralTab : public QWidget {
public:
    GeneralTab(GeneralTabModel& model, QWidget* parent = nullptr);

    QComboBox* languagePicker() const { return language_; }
    QCheckBox* launchToggle() const { return launch_; }
    QKeySequenceEdit* shortcutEdit(std::string_view name) const;
    QMessageBox* restartConfirmation() const { return confirm_; }
    QVBoxLayout* assistantSlot() const { return assistant_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* shortcutRow(const char* name, const char* key);
    void showConfirmation();

    GeneralTabModel& model_;
    QComboBox* language_;
    QCheckBox* launch_;
    QCheckBox* notifications_;
    QWidget* notificationsRow_;
    QKeySequenceEdit* contextEdit_ = nullptr;
    QKeySequenceEdit* libraryEdit_ = nullptr;
    QMessageBox* confirm_ = nullptr;
    QVBoxLayout* assistant_;
    std::vector<Subscription> subscriptions_;
};

} // namespace ostrel
