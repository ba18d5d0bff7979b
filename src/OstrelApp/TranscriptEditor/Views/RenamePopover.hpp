// The speaker rename popover: a popup below the speaker name with the draft
// field, the merge warning, Cancel and Apply/Merge. Return confirms; the
// document itself ignores a blank, unchanged or refused name.
#pragma once

#include <QFrame>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel {

class TranscriptEditorModel;

class RenamePopover final : public QFrame {
public:
    RenamePopover(TranscriptEditorModel& model, std::string speaker, QWidget* parent);

    // Shown below `anchor` (global coordinates), the field focused.
    void popUp(const QRect& anchor);

    QLineEdit* field() const { return field_; }
    QLabel* warning() const { return warning_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void refresh();
    void confirm();

    TranscriptEditorModel& model_;
    std::string speaker_;
    QLineEdit* field_;
    QLabel* warning_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

} // namespace ostrel
