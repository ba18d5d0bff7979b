// The editor window's replica list: a QListView over ReplicaListModel whose
// rows ReplicaRow paints, one QTextEdit laid over the edited row's text, the
// window shortcuts (Ctrl+Down/Up, Ctrl+A, Ctrl+C, Esc), the commit when focus
// leaves the editor for another widget, and the animated scrolling that
// follows playback and the edit. Decisions live in ReplicaListLogic.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/TranscriptEditor/ReplicaListLogic.hpp"
#include "OstrelApp/TranscriptEditor/Views/RenamePopover.hpp"
#include "OstrelApp/TranscriptEditor/Views/ReplicaRow.hpp"

#include <QListView>
#include <QPointer>
#include <QTextEdit>

#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPropertyAnimation;

namespace ostrel {

class Executor;
class ReplicaListModel;
class TranscriptEditorModel;

class ReplicaList final : public QListView {
public:
    using ReplicaID = std::int64_t;

    ReplicaList(TranscriptEditorModel& model, Executor& main, QWidget* parent = nullptr);
    ~ReplicaList() override;

    ReplicaListLogic& logic() { return logic_; }
    ReplicaListModel* listModel() const { return listModel_; }
    ReplicaRow* rows() const { return rows_; }
    QTextEdit* editor() const;
    QLabel* emptyLabel() const { return empty_; }
    QAction* editNextAction() const { return next_; }
    QAction* editPreviousAction() const { return previous_; }
    QAction* selectAllAction() const { return selectAll_; }
    QAction* copyAllAction() const { return copyAll_; }
    QAction* escapeAction() const { return escape_; }
    RenamePopover* renamePopover() const { return popover_; }
    QPropertyAnimation* scrollAnimation() const { return animation_; }

    // Row geometry in viewport coordinates (laid out first); empty when unknown.
    QRect rowRect(ReplicaID id);
    // The parts of a row the user clicks, in viewport coordinates.
    QRect timecodeRect(ReplicaID id);
    QRect speakerRect(ReplicaID id);
    QRect trashRect(ReplicaID id);
    QRect textRect(ReplicaID id);

    // What the row's controls do, also reached by clicks.
    void timecodeClicked(ReplicaID id);
    void openRenamePopover(ReplicaID id);
    void clearClicked(ReplicaID id);
    // The row's context menu (none while it is edited or cleared).
    QMenu* contextMenuFor(ReplicaID id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    class Editor;
    void openEditor(std::optional<ReplicaID> id);
    void loadEditorText();
    void editorChanged();
    void editorSelectionChanged();
    void placeEditor();
    void refreshEditorHeight();
    int measuredEditorHeight();
    void applyModelText();
    void refreshShortcuts();
    void scrollTo(const ReplicaListLogic::ScrollRequest& request);
    void repaintRow(ReplicaID id);
    void setHovered(std::optional<ReplicaID> id);
    void refreshEmpty();
    ReplicaRow::Geometry geometryOf(ReplicaID id);

    TranscriptEditorModel& model_;
    ReplicaListLogic logic_;
    ReplicaListModel* listModel_;
    ReplicaRow* rows_;
    Editor* editor_;
    QLabel* empty_;
    QAction* next_;
    QAction* previous_;
    QAction* selectAll_;
    QAction* copyAll_;
    QAction* escape_;
    QPropertyAnimation* animation_;
    QPointer<RenamePopover> popover_;
    std::optional<ReplicaID> editing_;
    std::optional<ReplicaID> hovered_;
    std::optional<ReplicaID> playing_;
    int editorHeight_ = 0;
    // Set while the editor's own change is written to the model.
    bool writing_ = false;
    Subscription editingID_;
    Subscription editingText_;
    Subscription allSelected_;
    Subscription document_;
    Subscription loadError_;
};

} // namespace ostrel
