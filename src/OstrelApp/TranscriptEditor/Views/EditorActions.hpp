// The header's four controls: Bold (Ctrl+B), Share (a menu), Save As
// (Ctrl+Shift+S) and Save (Ctrl+S). The shortcuts are window-wide actions; a
// disabled one lets its key through to the focused editor. No control takes
// keyboard focus: a click must not end the replica edit before Bold acts.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptShareItem.hpp"

#include <QWidget>

#include <optional>

class QAction;
class QMenu;
class QToolButton;

namespace ostrel {

class SaveLocationPicker;
class TranscriptEditorModel;
class TranscriptSharer;

class EditorActions : public QWidget {
public:
    // sharer: none disables the share menu's entries.
    EditorActions(TranscriptEditorModel& model, SaveLocationPicker& picker, TranscriptSharer* sharer,
                  QWidget* parent = nullptr);

    QAction* boldAction() const { return bold_; }
    QAction* saveAsAction() const { return saveAs_; }
    QAction* saveAction() const { return save_; }
    QToolButton* boldButton() const { return boldButton_; }
    QToolButton* shareButton() const { return shareButton_; }
    QToolButton* saveAsButton() const { return saveAsButton_; }
    QToolButton* saveButton() const { return saveButton_; }
    QMenu* shareMenu() const { return shareMenu_; }
    // The item the open menu shares (taken when it opened).
    const std::optional<TranscriptShareItem>& shareItem() const { return shareItem_; }

private:
    void updateEnabled();
    void saveAs();

    TranscriptEditorModel& model_;
    SaveLocationPicker& picker_;
    TranscriptSharer* sharer_;
    QAction* bold_;
    QAction* saveAs_;
    QAction* save_;
    QToolButton* boldButton_;
    QToolButton* shareButton_;
    QToolButton* saveAsButton_;
    QToolButton* saveButton_;
    QMenu* shareMenu_;
    std::optional<TranscriptShareItem> shareItem_;
    Subscription editing_;
    Subscription dirty_;
};

} // namespace ostrel
