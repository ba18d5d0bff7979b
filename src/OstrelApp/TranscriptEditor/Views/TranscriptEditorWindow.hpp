// The editor's window: header (title, subtitle, rule, actions), the replica
// list's slot, and the player bar or the no-audio note; the save-error alert
// and the window's Undo/Redo. Its close button goes through the controller;
// the controller reaches it through the EditorWindow seam, whose Qt form
// releases the window with deleteLater, never inside its own event.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace ostrel {

class EditorActions;
class Executor;
class PlayerBar;
class SaveLocationPicker;
class ShareTargets;
class TranscriptSharer;

struct EditorWindowServices {
    Executor* worker = nullptr;          // share files are written here
    Executor* main = nullptr;            // and handed over here; without it, no replica list
    ShareTargets* shareTargets = nullptr; // without all three, the share entries are off
    SaveLocationPicker* picker = nullptr; // none: the file dialog
    // Gives the built window the main menu's items; the editor's own keys stay its own.
    std::function<void(QWidget& window)> installMainMenu = {};
};

class TranscriptEditorWindow : public QWidget {
public:
    static constexpr QSize contentSize{760, 640};
    static constexpr QSize minimumContentSize{540, 400};

    // What TranscriptEditorWindowController::create builds its window with.
    static TranscriptEditorWindowController::WindowFactory factory(EditorWindowServices services);

    // The widget behind a window the factory made; none for another kind or once it is gone.
    static TranscriptEditorWindow* of(const EditorWindow& window);

    TranscriptEditorWindow(TranscriptEditorWindowController& controller, const EditorWindowServices& services);
    ~TranscriptEditorWindow() override;

    // The replica list goes between the header and the bottom bar; the
    // window takes it over.
    void setReplicaList(QWidget* list);
    QWidget* replicaList() const { return list_; }

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    EditorActions* actions() const { return actions_; }
    PlayerBar* playerBar() const { return playerBar_; }
    QLabel* noAudioLabel() const { return noAudio_; }
    QMessageBox* saveErrorAlert() const;
    QAction* undoAction() const { return undo_; }
    QAction* redoAction() const { return redo_; }

    // `text` in at most `lines` lines of `width` px, the last one elided.
    static QString elidedLines(const QString& text, const QFont& font, int width, int lines);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showHeader();
    void showSaveError();

    std::weak_ptr<TranscriptEditorWindowController> controller_;
    // Kept while the window lives, so no widget outlives what it shows.
    std::shared_ptr<TranscriptEditorModel> model_;
    std::unique_ptr<TranscriptSharer> sharer_;
    QLabel* title_;
    QLabel* subtitle_;
    EditorActions* actions_;
    QVBoxLayout* listSlot_;
    QWidget* list_;
    PlayerBar* playerBar_ = nullptr;
    QLabel* noAudio_ = nullptr;
    QAction* undo_;
    QAction* redo_;
    QPointer<QMessageBox> alert_;
    Subscription document_;
    Subscription saveError_;
    Subscription canUndo_;
    Subscription canRedo_;
};

} // namespace ostrel
