// The update dialog: the found version over the running one, the feed's
// description as plain text, Install / Later, then a progress bar; or the
// up-to-date note, or a failure, with Close. Binds to UpdateDialogModel and
// hides itself when the model goes back to `hidden`.
#pragma once

#include "OstrelApp/Updater/UpdateDialogModel.hpp"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ostrel {

class UpdateDialog : public QDialog {
public:
    explicit UpdateDialog(UpdateDialogModel& model, QWidget* parent = nullptr);

private:
    void render(const UpdateDialogModel::State& state);

    UpdateDialogModel& model_;
    Subscription subscription_;
    QLabel* headline_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* installing_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* later_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace ostrel
