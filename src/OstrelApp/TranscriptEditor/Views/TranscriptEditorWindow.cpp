/*
 * Builds the transcript editor window: a header with the elided title, subtitle and action
 * buttons, the replica list slot, and either a player bar or a no-audio note. QtEditorWindow gives
 * the controller this widget through the EditorWindow interface and holds it by QPointer, so each
 * call does nothing once the widget is gone. The window holds its controller only weakly and locks
 * it for undo, redo and closing. Observers on the document and on the save error message keep the
 * header and the error alert up to date.
 */
#include "OstrelApp/TranscriptEditor/Views/TranscriptEditorWindow.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptSharer.hpp"
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"
#include "OstrelApp/TranscriptEditor/Views/EditorActions.hpp"
#include "OstrelApp/TranscriptEditor/Views/EditorFonts.hpp"
#include "OstrelApp/TranscriptEditor/Views/PlayerBar.hpp"
#include "OstrelApp/TranscriptEditor/Views/ReplicaList.hpp"
#include "OstrelApp/TranscriptEditor/Views/SaveLocationPicker.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ManuscriptHeading.hpp"
#include "OstrelApp/Views/ManuscriptRule.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>

namespace ostrel {

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The error text is shown as it is, never read as markup.
void setPlainInformativeText(QMessageBox& box, const std::string& message)
{
    box.setInformativeText(QString::fromStdString(message));
    // The label is found by Qt's internal object name; if it is not found, the text keeps the
    // box's default format.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

// "[*]" is Qt's unsaved-mark placeholder; a title that holds it shows it as text.
QString windowTitleWithMark(const std::string& title)
{
    // A title "A[*]" becomes "A[*][*][*]". Qt shows the doubled pair as a literal "[*]" and uses
    // the last one as the unsaved mark.
    return QString::fromStdString(title).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"))
           + QStringLiteral("[*]");
}

// The title in at most two lines, elided at its own width whenever that changes.
class TitleLabel final : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text)
    {
        full_ = text;
        setToolTip(text);
        refresh();
    }
    // A minimum width of 1 lets the layout shrink the label below its text; eliding absorbs the
    // difference.
    QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Each resize elides the text again at the new width.
        refresh();
    }

private:
    void refresh()
    {
        const QString shown = TranscriptEditorWindow::elidedLines(full_, font(), contentsRect().width(), 2);
        // Text is set only when the elided lines change, so a resize that keeps the same lines
        // does not relayout the label.
        if (shown != text())
            setText(shown);
    }
    QString full_;
};

// The EditorWindow seam over the widget. Dropping it (with the controller)
// releases the widget after the current event, never inside it.
class QtEditorWindow final : public EditorWindow {
public:
    explicit QtEditorWindow(TranscriptEditorWindow* window) : window_(window) {}
    ~QtEditorWindow() override
    {
        if (window_) {
            // Hidden at once; deleteLater frees it after the current event.
            window_->hide();
            window_->deleteLater();
        }
    }

    void setTitle(const std::string& title) override
    {
        if (window_)
            window_->setWindowTitle(windowTitleWithMark(title));
    }
    void setModified(bool modified) override
    {
        if (window_)
            window_->setWindowModified(modified);
    }
    void showCentred(int offset) override
    {
        if (!window_)
            return;
        // A window that has no screen yet is placed on the primary screen.
        const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame = window_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            // The offset moves the window diagonally: an offset of 20 places it 20 px right of and
            // below the centre.
            window_->move(frame.topLeft() + QPoint(offset, offset));
        }
        // Wayland compositors place windows themselves and may refuse the focus.
        bringForward();
    }
    void bringForward() override
    {
        if (!window_)
            return;
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    void askUnsaved(std::function<void(UnsavedChoice)> answer) override
    {
        if (!window_)
            return;
        auto* box = new QMessageBox(window_);
        // The box deletes itself once it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->setIcon(QMessageBox::Warning);
        box->setText(uiText("editor.unsaved.title"));
        box->setInformativeText(uiText("editor.unsaved.body"));
        auto* save = box->addButton(uiText("editor.unsaved.save"), QMessageBox::AcceptRole);
        auto* discard = box->addButton(uiText("editor.unsaved.discard"), QMessageBox::DestructiveRole);
        box->addButton(uiText("alert.cancel"), QMessageBox::RejectRole);
        box->setDefaultButton(save);
        box->setObjectName(QStringLiteral("unsavedChangesSheet"));
        // Never exec() here: this runs inside closeEvent.
        QObject::connect(box, &QMessageBox::finished, box, [box, save, discard, answer = std::move(answer)](int) {
            const auto* clicked = box->clickedButton();
            // A close that clicks no button, such as Escape, leaves clickedButton null and maps to
            // cancel.
            answer(clicked == save ? UnsavedChoice::save
                                   : clicked == discard ? UnsavedChoice::discard : UnsavedChoice::cancel);
        });
        box->open();
    }
    void close() override
    {
        if (window_)
            window_->close();
    }

    TranscriptEditorWindow* widget() const { return window_; }

private:
    QPointer<TranscriptEditorWindow> window_;
};

} // namespace

TranscriptEditorWindowController::WindowFactory TranscriptEditorWindow::factory(EditorWindowServices services)
{
    // Each call makes a new widget for that controller; the returned QtEditorWindow owns it and
    // frees it with deleteLater.
    return [services](TranscriptEditorWindowController& controller) -> std::unique_ptr<EditorWindow> {
        return std::make_unique<QtEditorWindow>(new TranscriptEditorWindow(controller, services));
    };
}

TranscriptEditorWindow* TranscriptEditorWindow::of(const EditorWindow& window)
{
    // Null for any EditorWindow that this factory did not make.
    const auto* qt = dynamic_cast<const QtEditorWindow*>(&window);
    return qt ? qt->widget() : nullptr;
}

TranscriptEditorWindow::TranscriptEditorWindow(TranscriptEditorWindowController& controller,
                                               const EditorWindowServices& services)
    : controller_(controller.weak_from_this()), model_(controller.sharedModel())
{
    // Closing only hides the window; deleting it is left to QtEditorWindow.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(contentSize);
    setMinimumSize(minimumContentSize);
    DesignColors::tint(*this);

    // Sharing needs all three services; without them sharer_ stays null and EditorActions gets
    // null.
    if (services.worker && services.main && services.shareTargets)
        sharer_ = std::make_unique<TranscriptSharer>(*services.worker, *services.main, *services.shareTargets);

    // Header: title, subtitle and rule on the left, the actions on the right.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 16, 20, 16);
    headerRow->setSpacing(16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    title_ = new TitleLabel(header);
    title_->setFont(manuscriptHeading(TextStyle::title3, font()));
    title_->setTextFormat(Qt::PlainText);
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    subtitle_ = new QLabel(header);
    subtitle_->setTextFormat(Qt::PlainText);
    EditorFonts::makeSecondaryCaption(*subtitle_);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    titles->addWidget(new ManuscriptRule(44, header));
    headerRow->addLayout(titles, 1);
    // Without an injected picker, the shared file dialog picker is used.
    actions_ = new EditorActions(*model_, services.picker ? *services.picker : SaveLocationPicker::fileDialog(),
                                 sharer_.get(), header);
    actions_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headerRow->addWidget(actions_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(divider(this));
    listSlot_ = new QVBoxLayout;
    listSlot_->setContentsMargins(0, 0, 0, 0);
    // Without a main executor, a named placeholder holds the slot until setReplicaList replaces
    // it.
    if (services.main) {
        list_ = new ReplicaList(*model_, *services.main, this);
    } else {
        list_ = new QWidget(this); // until a replica list is set
        list_->setObjectName(QStringLiteral("replicaListSlot"));
    }
    listSlot_->addWidget(list_);
    column->addLayout(listSlot_, 1);
    column->addWidget(divider(this));
    // With no player, a centred no-audio note takes the player bar's place.
    if (auto* player = model_->player()) {
        playerBar_ = new PlayerBar(*player, model_->followPlayback(), this);
        column->addWidget(playerBar_);
    } else {
        noAudio_ = new QLabel(uiText("editor.noAudio"), this);
        EditorFonts::makeSecondaryCaption(*noAudio_);
        noAudio_->setAlignment(Qt::AlignCenter);
        noAudio_->setContentsMargins(0, 10, 0, 10);
        column->addWidget(noAudio_);
    }

    // Window-wide Undo/Redo; a focused text editor takes these keys for its own typing.
    auto& undoManager = controller.undoManager();
    undo_ = new QAction(this);
    undo_->setShortcut(QKeySequence::Undo);
    redo_ = new QAction(this);
    redo_->setShortcut(QKeySequence::Redo);
    for (auto* action : {undo_, redo_}) {
        // A window shortcut fires whenever this window is active, whichever child has focus.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    // The undo manager lives in the controller; the actions reach it only while it does.
    connect(undo_, &QAction::triggered, this, [this] {
        if (auto c = controller_.lock())
            c->undoManager().undo();
    });
    connect(redo_, &QAction::triggered, this, [this] {
        if (auto c = controller_.lock())
            c->undoManager().redo();
    });
    canUndo_ = undoManager.canUndo().observe([this](bool can) { undo_->setEnabled(can); });
    canRedo_ = undoManager.canRedo().observe([this](bool can) { redo_->setEnabled(can); });
    // Also set from the current values, so both actions start in the right state.
    undo_->setEnabled(undoManager.canUndo().get());
    redo_->setEnabled(undoManager.canRedo().get());

    document_ = model_->document().observe([this](const auto&) { showHeader(); });
    saveError_ = model_->saveErrorMessage().observe([this](const auto&) { showSaveError(); });
    // Filled in once here as well, before any change arrives.
    showHeader();
    showSaveError();
    if (services.installMainMenu)
        services.installMainMenu(*this);
}

TranscriptEditorWindow::~TranscriptEditorWindow() = default;

void TranscriptEditorWindow::setReplicaList(QWidget* list)
{
    // A null widget or the current one is ignored.
    if (!list || list == list_)
        return;
    listSlot_->replaceWidget(list_, list);
    // The old widget is deleted only after the layout has swapped it out.
    delete list_;
    list_ = list;
    list_->show(); // a layout shows a new child of a visible window only later
}

QMessageBox* TranscriptEditorWindow::saveErrorAlert() const { return alert_; }

QString TranscriptEditorWindow::elidedLines(const QString& text, const QFont& font, int width, int lines)
{
    // A non-positive width or line count returns the text unchanged.
    if (width <= 0 || lines <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList shown;
    for (int n = 0; n < lines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        // With lines = 2 and text that wraps into four lines, the first line is shown trimmed, and
        // the second takes everything from its start, whitespace simplified and elided at the
        // width.
        if (n == lines - 1 && line.textStart() + line.textLength() < text.size()) {
            // The last allowed line takes the rest of the text, elided.
            shown << QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
        } else {
            // A line that is not the last allowed one, or that ends the text, is only trimmed.
            shown << part.trimmed();
        }
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n'));
}

void TranscriptEditorWindow::showHeader()
{
    // The cast holds because the constructor always creates title_ as a TitleLabel.
    static_cast<TitleLabel*>(title_)->setFullText(QString::fromStdString(model_->title()));
    const QString subtitle = QString::fromStdString(model_->subtitle());
    subtitle_->setText(subtitle);
    // An empty subtitle is hidden so it takes no space in the header.
    subtitle_->setVisible(!subtitle.isEmpty());
}

void TranscriptEditorWindow::showSaveError()
{
    const auto& message = model_->saveErrorMessage().get();
    if (!message) {
        // Once the message is cleared, an open alert is closed.
        if (alert_)
            alert_->close();
        return;
    }
    if (!alert_) {
        alert_ = new QMessageBox(this);
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        alert_->setWindowModality(Qt::WindowModal);
        alert_->setIcon(QMessageBox::Warning);
        alert_->setObjectName(QStringLiteral("saveErrorAlert"));
        alert_->setText(uiText("editor.saveError.title"));
        alert_->addButton(uiText("alert.done"), QMessageBox::RejectRole);
        // Dismissed in any way: the message is cleared.
        connect(alert_, &QMessageBox::finished, this, [this] {
            // Nulled so that a later failure opens a fresh alert rather than reusing a deleted
            // one.
            alert_ = nullptr; // a later failure opens a new alert
            model_->clearSaveErrorMessage();
        });
        setPlainInformativeText(*alert_, *message);
        alert_->open();
    } else {
        // A new message while the alert is open replaces its text instead of opening a second box.
        setPlainInformativeText(*alert_, *message);
    }
}

void TranscriptEditorWindow::closeEvent(QCloseEvent* event)
{
    // Held for the call: onClose may drop the registry's reference.
    const auto controller = controller_.lock();
    if (!controller) {
        // Once the controller is gone, nothing can object, so the close goes ahead.
        event->accept();
        return;
    }
    if (!controller->windowShouldClose()) {
        // The controller may refuse, for example while it asks about unsaved changes.
        event->ignore();
        return;
    }
    event->accept();
    // The controller is told only after the close has been accepted.
    controller->windowWillClose();
}

} // namespace ostrel
