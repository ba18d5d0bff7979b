/*
 * Shows the transcript's replicas in a QListView, drawing each row through the ReplicaRow delegate
 * from ReplicaListModel data. One shared Editor, a QTextEdit, lies over the text area of the row
 * being edited. The model's editingReplicaID decides which row that is. Text and selection typed
 * into the editor go back to the model, and the writing_ flag makes the list ignore its own echo.
 * The edited row takes its height from the editor's document (editorHeight_), and every other row
 * takes it from the delegate's textHeight. A relayout is requested only when a height actually
 * changes. ReplicaListLogic handles keyboard navigation, scrolling and playback highlighting, and
 * reaches the list through callbacks that are cleared in the destructor. Clicks, tooltips and
 * context menus are routed by the row part under the pointer.
 */
#include "OstrelApp/TranscriptEditor/Views/ReplicaList.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/TranscriptEditor/ReplicaRowRules.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/Views/RenamePopover.hpp"
#include "OstrelApp/TranscriptEditor/Views/ReplicaListModel.hpp"
#include "OstrelApp/TranscriptEditor/Views/ReplicaRow.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolTip>

#include <cmath>

namespace ostrel {

namespace {

// Replaces the clipboard contents with value as plain text.
void putOnClipboard(const std::string& value)
{
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(QString::fromStdString(value));
}

// The editor's document as runs; a paragraph end and a Shift+Enter line
// separator are both stored as a plain line feed.
StyledText runsOf(const QTextDocument& document)
{
    // A line feed goes in before every block except the first, so two blocks "ab" and bold "c"
    // give the runs "ab", "\n" and bold "c".
    StyledText runs;
    const auto add = [&runs](std::string text, bool bold) { StyledTextOps::appendRun(runs, std::move(text), bold); };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            add("\n", false);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QString part = fragment.text();
            part.replace(QChar::LineSeparator, QLatin1Char('\n'));
            part.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
            // Any weight from Bold upwards counts as bold, so ExtraBold and Black do as well,
            // while DemiBold does not.
            add(part.toStdString(), fragment.charFormat().fontWeight() >= QFont::Bold);
        }
    }
    return runs;
}

// The format sets only the weight, so inserting or merging with it leaves every other character
// property alone.
QTextCharFormat weight(bool bold)
{
    QTextCharFormat format;
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    return format;
}

} // namespace

// The edited row's text: no frame, no scroll bars, never scrolls inside.
// Focus leaving it is reported by where focus went, not by the reason.
class ReplicaList::Editor final : public QTextEdit {
public:
    // A child of the list's viewport, so its geometry uses the same coordinates as visualRect;
    // placeEditor keeps it over the row.
    explicit Editor(ReplicaList& list) : QTextEdit(list.viewport()), list_(list)
    {
        setObjectName(QStringLiteral("replicaEditor"));
        // Pasted rich text arrives as plain text, so bold only ever comes from the model's runs.
        setAcceptRichText(false);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // The document margin equals the delegate's text inset, so the edited text lines up with
        // the text painted in the row.
        document()->setDocumentMargin(ReplicaRow::textInset);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        // Transparent so the row card painted by the delegate shows through behind the text.
        setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
        // Stays hidden until openEditor places and shows it.
        hide();
    }

protected:
    bool event(QEvent* event) override
    {
        // The window's Ctrl+Up/Down move between replicas even inside the editor.
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Only plain Ctrl, with no Shift, is matched. Ignoring the override keeps QTextEdit
            // from using the key as cursor movement, so the window action can fire.
            if (key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
                event->ignore();
                return false;
            }
        }
        return QTextEdit::event(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QTextEdit::focusInEvent(event);
        // The logic hears of focus only while an edit is open, and it is told that edit's id.
        if (const auto id = list_.model_.editingReplicaID().get())
            list_.logic_.setFocusedReplica(*id);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QTextEdit::focusOutEvent(event);
        // Another application or this editor's own menu leaves the window's
        // focus widget here: the edit stays open.
        QWidget* now = QApplication::focusWidget();
        // Focus that stays here, or that went nowhere while the window's own focus widget is still
        // this editor, does not close the edit.
        if (now == this || (!now && window()->focusWidget() == this))
            return;
        list_.logic_.setFocusedReplica(std::nullopt);
    }
    // The editor is sized to its full text height, so cursor moves that would scroll it internally
    // are dropped.
    void scrollContentsBy(int, int) override {} // never scrolls inside the row

private:
    ReplicaList& list_;
};

ReplicaList::ReplicaList(TranscriptEditorModel& model, Executor& main, QWidget* parent)
    : QListView(parent), model_(model), logic_(model, main)
{
    setObjectName(QStringLiteral("replicaList"));
    // The list itself never takes focus or selects items; only the editor takes keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Adjust lays the items out again on resize, so rows wrap to the new width.
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    listModel_ = new ReplicaListModel(model_, this);
    ReplicaRow::Context context;
    // The delegate asks these lambdas at paint time, so changing playing_, editing_ or hovered_
    // and repainting the row is enough.
    context.isCurrent = [this](ReplicaID id) { return playing_ == id; };
    context.isEditing = [this](ReplicaID id) { return editing_ == id; };
    context.isHovered = [this](ReplicaID id) { return hovered_ == id; };
    context.allSelected = [this] { return model_.allSelected().get(); };
    context.hasPlayer = [this] { return model_.player() != nullptr; };
    // The row argument is ignored; the delegate is given the single measured editor height.
    context.editorHeight = [this](int) { return editorHeight_; };
    context.rowWidth = [this] { return viewport()->width(); };
    rows_ = new ReplicaRow(std::move(context), this);
    setItemDelegate(rows_);
    setModel(listModel_);
    connect(listModel_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        // A changed text is laid out again; the list lays out again only
        // when the row's height changed (a pass measures every row).
        for (int row = from.row(); row <= to.row(); ++row) {
            const auto* replica = listModel_->replicaAt(row);
            if (!replica)
                continue;
            // The laid-out height is read before forget drops the row's cached measurement.
            const auto before = rows_->laidTextHeight(replica->id);
            rows_->forget(replica->id);
            // The edited row's height comes from editorHeight_, which refreshEditorHeight keeps up
            // to date.
            if (editing_ == replica->id)
                continue;
            // For example, text growing from one line to two changes the height and triggers a
            // relayout; a typo fix on the same line only drops the cache.
            if (!before || *before != rows_->textHeight(replica->id, replica->text, viewport()->width()))
                emit rows_->sizeHintChanged(listModel_->index(row));
        }
    });
    connect(listModel_, &QAbstractItemModel::modelReset, this, [this] {
        // A reset makes every cached row measurement stale.
        rows_->forgetAll();
        refreshEmpty();
    });

    editor_ = new Editor(*this);
    // contentsChanged fires for both typing and format changes; loadEditorText and applyModelText
    // block it, so updates coming from the model are not sent back.
    connect(editor_->document(), &QTextDocument::contentsChanged, this, [this] { editorChanged(); });
    connect(editor_, &QTextEdit::cursorPositionChanged, this, [this] { editorSelectionChanged(); });
    connect(editor_, &QTextEdit::selectionChanged, this, [this] { editorSelectionChanged(); });

    empty_ = new QLabel(uiText("editor.empty"), viewport());
    empty_->setForegroundRole(QPalette::PlaceholderText);
    empty_->setContentsMargins(24, 24, 24, 24);
    empty_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Animates the scroll bar's value; scrollTo stops it and starts it again for each request.
    animation_ = new QPropertyAnimation(verticalScrollBar(), "value", this);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);

    // Window-wide keys; a disabled one goes on to the focused editor.
    const auto action = [this](QKeySequence key, const char* name, auto run) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, run);
        addAction(a);
        return a;
    };
    next_ = action(QKeySequence(Qt::CTRL | Qt::Key_Down), "editNext", [this] { logic_.editAdjacent(1); });
    previous_ = action(QKeySequence(Qt::CTRL | Qt::Key_Up), "editPrevious", [this] { logic_.editAdjacent(-1); });
    selectAll_ = action(QKeySequence(Qt::CTRL | Qt::Key_A), "selectAllReplicas", [this] { logic_.selectAll(); });
    copyAll_ = action(QKeySequence(Qt::CTRL | Qt::Key_C), "copyAllReplicas", [this] {
        if (const auto text = logic_.copyAllText())
            putOnClipboard(*text);
    });
    escape_ = action(QKeySequence(Qt::Key_Escape), "escapeReplicas", [this] { logic_.escape(); });

    // The logic's requests reach the view only through these callbacks, which the destructor
    // clears.
    logic_.onScroll = [this](const ReplicaListLogic::ScrollRequest& request) { scrollTo(request); };
    logic_.onPlayingChanged = [this](std::optional<ReplicaID> before, std::optional<ReplicaID> now) {
        playing_ = now;
        if (before)
            repaintRow(*before);
        if (now)
            repaintRow(*now);
    };
    logic_.onFocusRequested = [this](ReplicaID id) {
        // A focus request for a replica whose editor is not open is ignored.
        if (editing_ == id) {
            editor_->show();
            editor_->setFocus(Qt::OtherFocusReason);
        }
    };
    // The initial value is taken because onPlayingChanged reports only changes.
    playing_ = logic_.playingReplicaID();

    // The editor opens before the list is asked to scroll to it.
    editingID_ = model_.editingReplicaID().observe([this](const std::optional<ReplicaID>& id) { openEditor(id); });
    editingText_ = model_.editingText().observe([this](const StyledText&) { applyModelText(); });
    allSelected_ = model_.allSelected().observe([this](bool) {
        viewport()->update();
        refreshShortcuts();
    });
    document_ = model_.document().observe([this](const auto&) {
        refreshShortcuts();
        refreshEmpty();
    });
    loadError_ = model_.loadError().observe([this](const auto&) { refreshEmpty(); });
    refreshShortcuts();
    refreshEmpty();
    // Opens an edit that already existed when the list was built; if the observer has already
    // opened it, the ids match and openEditor only refreshes the shortcuts.
    if (model_.editingReplicaID().get())
        openEditor(model_.editingReplicaID().get());
}

ReplicaList::~ReplicaList()
{
    // No callback may reach a half-destroyed list.
    logic_.onScroll = nullptr;
    logic_.onPlayingChanged = nullptr;
    logic_.onFocusRequested = nullptr;
}

QTextEdit* ReplicaList::editor() const { return editor_; }

void ReplicaList::refreshShortcuts()
{
    // Each action follows the flag the logic gives it, so a key can be enabled or disabled as the
    // state changes.
    const auto s = logic_.shortcuts();
    next_->setEnabled(s.editNext);
    previous_->setEnabled(s.editPrevious);
    selectAll_->setEnabled(s.selectAll);
    copyAll_->setEnabled(s.copyAll);
    escape_->setEnabled(s.escape);
}

void ReplicaList::refreshEmpty()
{
    const bool empty = model_.document().get().replicaCount() == 0;
    empty_->setVisible(empty);
    if (empty) {
        // A file that did not open is shown as such, not as a transcript without replicas.
        const auto& why = model_.loadError().get();
        // The load error text is formatted into the editor.unreadable message.
        empty_->setText(why ? QString::fromStdString(AppStrings::shared().format("editor.unreadable", {*why}))
                            : uiText("editor.empty"));
        empty_->adjustSize();
        // Pinned to the viewport's top-left corner.
        empty_->move(0, 0);
    }
}

void ReplicaList::openEditor(std::optional<ReplicaID> id)
{
    // The same id means there is nothing to open or close, so only the shortcut states are
    // refreshed.
    if (id == editing_) {
        refreshShortcuts();
        return;
    }
    // The previous id and editor height are kept so the closed row's height can be compared
    // afterwards.
    const auto before = editing_;
    const int editorBefore = editorHeight_;
    editing_ = id;
    if (!id) {
        if (editor_->hasFocus())
            editor_->clearFocus();
        editor_->hide();
        {
            // Blocked so that clearing the editor is not reported to the model as the edit turning
            // empty.
            const QSignalBlocker block(editor_->document());
            editor_->clear();
        }
    } else {
        // The text is loaded before measuring, so editorHeight_ fits the newly opened replica.
        loadEditorText();
        editorHeight_ = measuredEditorHeight();
    }
    // Only a row whose height changes makes the list lay out again.
    const auto resized = [this](ReplicaID rowID, int oldHeight, int newHeight) {
        const int row = listModel_->rowOf(rowID);
        if (row >= 0 && oldHeight != newHeight)
            emit rows_->sizeHintChanged(listModel_->index(row));
    };
    // The closed row goes back from the editor's height to its painted height; if both are 60
    // pixels, for example, no relayout is needed.
    if (before) {
        const int row = listModel_->rowOf(*before);
        if (row >= 0)
            resized(*before, editorBefore,
                    rows_->textHeight(*before, listModel_->replicaAt(row)->text, viewport()->width()));
    }
    // The opened row changes from its painted height to the editor's height.
    if (id) {
        const int row = listModel_->rowOf(*id);
        if (row >= 0)
            resized(*id, rows_->textHeight(*id, listModel_->replicaAt(row)->text, viewport()->width()),
                    editorHeight_);
        // Placed after the size hints change; textRect runs the pending layout, so the editor gets
        // the row's new rectangle.
        placeEditor();
        editor_->show();
    }
    refreshShortcuts();
    viewport()->update();
}

void ReplicaList::loadEditorText()
{
    // Blocked because loading text is not typing and must not be written back to the model.
    const QSignalBlocker block(editor_->document());
    editor_->clear();
    QTextCursor cursor(editor_->document());
    // Each run is inserted with its own weight; the cursor ends after the last run, which puts the
    // caret at the end.
    for (const auto& run : model_.editingText().get())
        cursor.insertText(QString::fromStdString(run.text), weight(run.bold));
    // Opening a replica starts a fresh typing history.
    editor_->document()->clearUndoRedoStacks();
    editor_->setTextCursor(cursor);
    // Marked unmodified, so the freshly loaded text is the baseline.
    editor_->document()->setModified(false);
}

void ReplicaList::applyModelText()
{
    // writing_ is set while this list pushes text to the model, so the model's echo is skipped
    // here.
    if (writing_ || !editing_)
        return;
    // A style change from the model (Bold) keeps the editor's text, selection
    // and typing history: only the weights are merged in.
    const StyledText& runs = model_.editingText().get();
    // A different plain text means a full reload, which loses the selection; the same text means
    // only the weights are merged.
    if (StyledTextOps::plainText(runs) != StyledTextOps::plainText(runsOf(*editor_->document()))) {
        loadEditorText();
        return;
    }
    // Both the editor and its document are blocked, so merging weights is reported as neither
    // typing nor a selection change.
    const QSignalBlocker block(editor_);
    const QSignalBlocker blockDocument(editor_->document());
    QTextCursor cursor(editor_->document());
    int at = 0;
    for (const auto& run : runs) {
        // Document positions count UTF-16 units, so the run is measured the same way; "é😀" is 3
        // units.
        const int length = static_cast<int>(StyledTextOps::utf16Length(run.text));
        cursor.setPosition(at);
        cursor.setPosition(at + length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(weight(run.bold));
        at += length;
    }
    editor_->viewport()->update();
}

void ReplicaList::editorChanged()
{
    if (!editing_)
        return;
    // The flag brackets the call so that applyModelText ignores the change this call causes.
    writing_ = true;
    model_.setEditingText(runsOf(*editor_->document()));
    writing_ = false;
    // The selection is sent after the text, since its offsets refer to the new text.
    editorSelectionChanged();
    refreshEditorHeight();
}

void ReplicaList::editorSelectionChanged()
{
    if (!editing_)
        return;
    const QTextCursor cursor = editor_->textCursor();
    const auto start = static_cast<std::size_t>(cursor.selectionStart());
    const auto end = static_cast<std::size_t>(cursor.selectionEnd());
    writing_ = true;
    // Offsets in UTF-16 units; a selection from 3 to 7 becomes start 3 and length 4, and a bare
    // caret gives length 0.
    model_.setEditingSelection(TextSelection{{{start, end - start}}});
    writing_ = false;
}

int ReplicaList::measuredEditorHeight()
{
    // The painted text width plus the inset on both sides, since the document margin is textInset;
    // the height is rounded up to whole pixels.
    const int width = ReplicaRow::textWidthFor(viewport()->width()) + 2 * ReplicaRow::textInset;
    editor_->document()->setTextWidth(width);
    return static_cast<int>(std::ceil(editor_->document()->size().height()));
}

void ReplicaList::refreshEditorHeight()
{
    if (!editing_)
        return;
    const int height = measuredEditorHeight();
    // An unchanged height needs neither a relayout nor a move.
    if (height == editorHeight_)
        return;
    editorHeight_ = height;
    const int row = listModel_->rowOf(*editing_);
    if (row >= 0)
        emit rows_->sizeHintChanged(listModel_->index(row));
    placeEditor();
}

void ReplicaList::placeEditor()
{
    if (!editing_)
        return;
    const QRect area = textRect(*editing_);
    // A row that cannot be found or has no laid-out rectangle leaves the editor where it was.
    if (area.isEmpty())
        return;
    // At least as tall as the row's text area, so the editor always covers the painted text.
    editor_->setGeometry(area.left(), area.top(), area.width(), std::max(editorHeight_, area.height()));
}

QRect ReplicaList::rowRect(ReplicaID id)
{
    const int row = listModel_->rowOf(id);
    if (row < 0)
        return {};
    // Runs any pending layout, so visualRect reflects the latest size hints.
    executeDelayedItemsLayout();
    return visualRect(listModel_->index(row));
}

ReplicaRow::Geometry ReplicaList::geometryOf(ReplicaID id)
{
    const QRect item = rowRect(id);
    if (item.isEmpty())
        return {};
    return rows_->geometry(item, listModel_->index(listModel_->rowOf(id)));
}

QRect ReplicaList::timecodeRect(ReplicaID id) { return geometryOf(id).timecode; }
QRect ReplicaList::speakerRect(ReplicaID id) { return geometryOf(id).speaker; }
QRect ReplicaList::trashRect(ReplicaID id) { return geometryOf(id).trash; }
QRect ReplicaList::textRect(ReplicaID id) { return geometryOf(id).text; }

void ReplicaList::updateGeometries()
{
    QListView::updateGeometries();
    // The editor is a viewport child and not painted by the delegate, so it is moved after every
    // layout, scroll or resize.
    placeEditor();
}

void ReplicaList::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    placeEditor();
}

void ReplicaList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // A new width can rewrap the text, so the height is measured again before the editor is
    // placed.
    refreshEditorHeight();
    placeEditor();
}

void ReplicaList::keyPressEvent(QKeyEvent* event)
{
    // The list never takes keys itself (no item navigation or selection).
    event->ignore();
}

bool ReplicaList::viewportEvent(QEvent* event)
{
    // Tooltips show only over the timecode, speaker and trash parts and are hidden elsewhere;
    // returning true stops the default item tooltip.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const char* key = nullptr;
        if (index.isValid())
            switch (rows_->partAt(visualRect(index), index, help->pos())) {
            case ReplicaRow::Part::timecode: key = "editor.playFromHere"; break;
            case ReplicaRow::Part::speaker: key = "editor.renameSpeaker"; break;
            case ReplicaRow::Part::trash: key = "editor.clearReplica"; break;
            default: break;
            }
        if (key)
            QToolTip::showText(help->globalPos(), uiText(key), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}

void ReplicaList::scrollTo(const ReplicaListLogic::ScrollRequest& request)
{
    // The logic may hear of a new edit before this list does: open it first,
    // so the row is measured with its editor.
    if (model_.editingReplicaID().get() != editing_)
        openEditor(model_.editingReplicaID().get());
    const QRect rect = rowRect(request.id);
    if (rect.isEmpty())
        return;
    auto* bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    // Positions measured against the scroll the list is at, not one in flight.
    const int now = bar->value();
    int target = now;
    // With centre, the row's middle goes to the view's middle; at now 400, a centre at 500 and a
    // view 300 high, the target is 750.
    if (request.anchor == ReplicaListLogic::ScrollRequest::Anchor::centre) {
        target = now + rect.center().y() - viewHeight / 2;
    } else if (rect.top() < 0 || rect.height() > viewHeight) {
        target = now + rect.top();
    } else if (rect.bottom() >= viewHeight) {
        // QRect::bottom is one short of the edge, hence the +1; at now 100, a bottom of 349 and a
        // view 300 high, the target is 150.
        target = now + rect.bottom() + 1 - viewHeight;
    }
    // The target is clamped to the scroll range. A running animation is stopped even when nothing
    // moves, so an older scroll does not finish later.
    target = std::clamp(target, bar->minimum(), bar->maximum());
    animation_->stop();
    if (target == now)
        return;
    animation_->setDuration(request.durationMs);
    animation_->setStartValue(now);
    animation_->setEndValue(target);
    animation_->start();
}

void ReplicaList::repaintRow(ReplicaID id)
{
    const int row = listModel_->rowOf(id);
    // Repaints only that row's rectangle.
    if (row >= 0)
        update(listModel_->index(row));
}

void ReplicaList::setHovered(std::optional<ReplicaID> id)
{
    // Only a change repaints, and then both the old and the new row.
    if (id == hovered_)
        return;
    const auto before = hovered_;
    hovered_ = id;
    if (before)
        repaintRow(*before);
    if (id)
        repaintRow(*id);
}

void ReplicaList::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    std::optional<ReplicaID> id;
    // Hover counts only inside the card, not in the row's margins.
    if (index.isValid() && rows_->geometry(visualRect(index), index).card.contains(event->position().toPoint()))
        id = index.data(ReplicaListModel::IdRole).toLongLong();
    setHovered(id);
}

void ReplicaList::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    setHovered(std::nullopt);
}

void ReplicaList::mousePressEvent(QMouseEvent* event)
{
    // The base handler is never called, so the view's own press handling, such as setting the
    // current index, never runs.
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return;
    const ReplicaID id = index.data(ReplicaListModel::IdRole).toLongLong();
    setHovered(id);
    switch (rows_->partAt(visualRect(index), index, point)) {
    case ReplicaRow::Part::timecode: timecodeClicked(id); break;
    case ReplicaRow::Part::speaker: openRenamePopover(id); break;
    case ReplicaRow::Part::trash: clearClicked(id); break;
    case ReplicaRow::Part::text:
        // A click on the text of the row already being edited does not start the edit again.
        if (editing_ != id)
            logic_.startEditing(id);
        break;
    case ReplicaRow::Part::none: break;
    }
}

void ReplicaList::timecodeClicked(ReplicaID id)
{
    auto* player = model_.player();
    const int row = listModel_->rowOf(id);
    if (row < 0)
        return;
    const double start = listModel_->replicaAt(row)->startSeconds();
    // ReplicaRowRules picks playFrom, seek or nothing from whether a player exists and whether it
    // is playing.
    switch (ReplicaRowRules::timecodeAction(player != nullptr, player && player->isPlaying().get())) {
    case ReplicaRowRules::TimecodeAction::playFrom: player->playFrom(start); break;
    case ReplicaRowRules::TimecodeAction::seek: player->seek(start); break;
    case ReplicaRowRules::TimecodeAction::disabled: break;
    }
}

void ReplicaList::openRenamePopover(ReplicaID id)
{
    const int row = listModel_->rowOf(id);
    // A replica without a speaker has nothing to rename.
    if (row < 0 || !listModel_->replicaAt(row)->speaker)
        return;
    // Only one rename popover is open at a time.
    if (popover_)
        popover_->close();
    popover_ = new RenamePopover(model_, *listModel_->replicaAt(row)->speaker, this);
    const QRect anchor = speakerRect(id);
    // The speaker rectangle is in viewport coordinates and is mapped to global ones for popUp.
    popover_->popUp(QRect(viewport()->mapToGlobal(anchor.topLeft()), anchor.size()));
}

void ReplicaList::clearClicked(ReplicaID id) { model_.clearReplica(id); }

QMenu* ReplicaList::contextMenuFor(ReplicaID id)
{
    const int row = listModel_->rowOf(id);
    // No menu for an unknown row, the row being edited or a replica without text.
    if (row < 0 || editing_ == id || listModel_->replicaAt(row)->text.empty())
        return nullptr;
    // The replica is copied by value, so the menu's lambdas do not point into the list model while
    // the menu is open.
    const auto replica = *listModel_->replicaAt(row);
    auto* menu = new QMenu(this);
    // The menu deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(uiText("editor.copyReplica"), this,
                    [replica] { putOnClipboard(ReplicaRowRules::copyText(replica.text)); });
    menu->addAction(uiText("editor.copyAll"), this, [this] { putOnClipboard(model_.exportText()); });
    menu->addAction(uiText("editor.edit"), this, [this, id] { logic_.startEditing(id); });
    if (model_.player())
        menu->addAction(uiText("editor.playFromHere"), this, [this, replica] {
            // The player is checked again when the entry is chosen, not only when the menu was
            // built.
            if (auto* player = model_.player())
                player->playFrom(replica.startSeconds());
        });
    return menu;
}

void ReplicaList::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    // The context menu opens only over the text part of a row.
    if (!index.isValid() || rows_->partAt(visualRect(index), index, event->pos()) != ReplicaRow::Part::text)
        return;
    if (auto* menu = contextMenuFor(index.data(ReplicaListModel::IdRole).toLongLong()))
        menu->popup(event->globalPos());
}

} // namespace ostrel
