/*
 * Tests the replica list widget inside the real TranscriptEditorWindow. ReplicaListTest builds a
 * model, lets TranscriptEditorWindowController create the Qt window through
 * TranscriptEditorWindow::factory, and takes the ReplicaList out of it. Input goes in through
 * QTest key presses, and through mouse clicks at rectangles the list reports for each row (text,
 * trash, speaker, timecode). After each input the helpers drain the ManualExecutor first and then
 * Qt's event queue, because the list's logic defers steps to `main` and the widgets update through
 * posted events. Results are read back from the model, the undo manager, the clipboard and widget
 * state. showActive must run before any key input so that focus and window shortcuts work.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/TranscriptEditor/ScriptedMediaBackend.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"
#include "OstrelApp/TranscriptEditor/Views/EditorActions.hpp"
#include "OstrelApp/TranscriptEditor/Views/RenamePopover.hpp"
#include "OstrelApp/TranscriptEditor/Views/ReplicaList.hpp"
#include "OstrelApp/TranscriptEditor/Views/ReplicaListModel.hpp"
#include "OstrelApp/TranscriptEditor/Views/TranscriptEditorWindow.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ID = std::optional<std::int64_t>;

// A title line, a second header line, then three replicas with ids 0 to 2 at 1, 5 and 9 seconds.
// The copy-all test expects the exported text to match this string byte for byte.
const char* const sample = "# Call 14:30\n"
                           "GigaAM v3 - 01.02.2026 14:30\n"
                           "\n"
                           "[00:00:01] **Anna**: Hello there\n"
                           "\n"
                           "[00:00:05] **Boris**: Second\n"
                           "\n"
                           "[00:00:09] **Anna**: Third\n";

class ReplicaListTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path transcript = dir / "session" / "transcript.md";
    ManualExecutor main;
    std::shared_ptr<ScriptedMediaBackend> backend = std::make_shared<ScriptedMediaBackend>();
    // Shared because the controller is given shared ownership of the model.
    std::shared_ptr<TranscriptEditorModel> model;
    std::shared_ptr<TranscriptEditorWindowController> controller;
    // The window and the list are owned by the controller's Qt window; these pointers are valid
    // only until TearDown resets the controller.
    TranscriptEditorWindow* window = nullptr;
    ReplicaList* list = nullptr;

    void SetUp() override
    {
        // Makes sure a QApplication exists, and loads the "en" strings so that label checks match
        // AppStrings lookups.
        test::desktopTestApp();
        AppStrings::setShared(AppStrings::loadBundled("en"));
    }
    void TearDown() override
    {
        // Dropping the controller and then flushing DeferredDelete deletes the window inside this
        // test, so it is not left for the next one.
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void open(const std::string& text = sample, bool audio = true)
    {
        test::writeFile(transcript, text);
        TranscriptEditorModel::PlayerFactory factory = [this](const fs::path& file) {
            return std::make_unique<TranscriptPlayer>(backend, file, main);
        };
        model = std::make_shared<TranscriptEditorModel>(
            dir / "session", transcript, audio ? std::optional<fs::path>(dir / "session" / "a.m4a") : std::nullopt,
            factory, main);
        // Only the executor is set, so the list's logic runs on the same `main` that the helpers
        // drain.
        EditorWindowServices services;
        services.main = &main;
        // An empty subtitle provider and a no-op close handler; the title and close flows are
        // tested elsewhere.
        controller = TranscriptEditorWindowController::create(model, {}, [] {}, TranscriptEditorWindow::factory(services));
        window = TranscriptEditorWindow::of(controller->window());
        ASSERT_TRUE(window);
        // replicaList() is cast down to ReplicaList to reach its test accessors.
        list = dynamic_cast<ReplicaList*>(window->replicaList());
        ASSERT_TRUE(list);
    }
    void showActive()
    {
        // show(0) places the window at cascade offset 0.
        controller->show(0);
        QApplication::setActiveWindow(window);
        // An active window is needed before shortcuts and focus changes behave as they would for a
        // user.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, ostrel::test::patienceMs()));
    }
    // Keys go where the user's would: the focused widget, else the window.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, k, mods);
        // The executor runs first so deferred focus moves happen; then Qt processes the events
        // those moves post.
        main.runUntilIdle();
        QCoreApplication::processEvents();
    }
    // Reads the committed document text, not the editor's draft. It dereferences the index, so the
    // id must exist.
    std::string stored(std::int64_t id) const
    {
        const auto& doc = model->document().get();
        return doc.replica(*doc.indexOf(id)).text;
    }
    QPoint centreOf(const QRect& r) const { return r.center(); }
    // The mouse is moved before clicking so the row's hover state is set first. An empty rectangle
    // means the control is not shown, which fails the assertion.
    void click(const QRect& rect, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_FALSE(rect.isEmpty());
        QTest::mouseMove(list->viewport(), rect.center());
        QTest::mouseClick(list->viewport(), button, Qt::NoModifier, rect.center());
        main.runUntilIdle();
        QCoreApplication::processEvents();
    }
};

// Ctrl+Down opens replica 0 and gives the editor focus. A second Ctrl+Down commits the typed "!"
// and opens replica 1. On the last replica the edit stays open, and Ctrl+Up moves back.
TEST_F(ReplicaListTest, CtrlDownOpensCommitsAndStopsAtTheLast)
{
    open();
    showActive();
    key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(model->editingReplicaID().get(), ID(0));
    EXPECT_TRUE(list->editor()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), list->editor());
    EXPECT_EQ(list->logic().focusedReplica().get(), ID(0));

    // Typing goes straight to the editor, which holds focus.
    QTest::keyClicks(list->editor(), "!");
    key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(stored(0), "Hello there!");
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(model->editingReplicaID().get(), ID(1));
    EXPECT_EQ(QApplication::focusWidget(), list->editor());

    key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(model->editingReplicaID().get(), ID(2));
    key(Qt::Key_Down, Qt::ControlModifier); // the last: nothing, the edit stays open
    EXPECT_EQ(model->editingReplicaID().get(), ID(2));
    key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(model->editingReplicaID().get(), ID(1));

    // The single commit made by Ctrl+Down is the only undo step, and undoing it restores the
    // original text.
    auto& undo = controller->undoManager();
    undo.undo();
    EXPECT_EQ(stored(0), "Hello there");
    EXPECT_FALSE(undo.canUndo().get()); // one step
}

// Escape throws away the typed draft: the edit closes, the model stays clean and the editor hides.
TEST_F(ReplicaListTest, EscapeAfterTypingKeepsTheStoredText)
{
    open();
    showActive();
    key(Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClicks(list->editor(), "typed");
    key(Qt::Key_Escape);
    EXPECT_EQ(model->editingReplicaID().get(), std::nullopt);
    EXPECT_EQ(stored(0), "Hello there");
    EXPECT_FALSE(model->isDirty().get());
    EXPECT_FALSE(list->editor()->isVisible());
}

TEST_F(ReplicaListTest, SelectAllAndCopyAllOutsideAnEditorOnly)
{
    open();
    showActive();
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");
    // Without a selection Ctrl+C does nothing, so the clipboard keeps its earlier text.
    key(Qt::Key_C, Qt::ControlModifier); // without Ctrl+A: nothing
    EXPECT_EQ(clipboard->text(), "before");
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(model->allSelected().get());
    key(Qt::Key_C, Qt::ControlModifier);
    // With everything selected, Ctrl+C copies the whole exported file.
    EXPECT_EQ(clipboard->text().toStdString(), std::string(sample));
    key(Qt::Key_Escape);
    EXPECT_FALSE(model->allSelected().get());

    // Inside an editor the keys select and copy its own text.
    key(Qt::Key_Down, Qt::ControlModifier);
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(model->allSelected().get());
    // Ctrl+A selects only the editor's own text and leaves the list's select-all flag off.
    EXPECT_EQ(list->editor()->textCursor().selectedText(), "Hello there");
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "Hello there");
}

// The actions' enabled states follow the model without the window being shown. Selecting all
// enables copy-all and escape; an open edit disables select-all and copy-all.
TEST_F(ReplicaListTest, ShortcutStatesFollowTheModel)
{
    open();
    EXPECT_TRUE(list->selectAllAction()->isEnabled());
    EXPECT_FALSE(list->copyAllAction()->isEnabled());
    EXPECT_FALSE(list->escapeAction()->isEnabled());
    model->setAllSelected(true);
    EXPECT_TRUE(list->copyAllAction()->isEnabled());
    EXPECT_TRUE(list->escapeAction()->isEnabled());
    model->beginEditing(1);
    EXPECT_FALSE(list->selectAllAction()->isEnabled());
    EXPECT_FALSE(list->copyAllAction()->isEnabled());
}

// The editor leaves the ShortcutOverride for Ctrl+Up/Down unaccepted, so the window's shortcuts
// still fire while the editor has focus.
TEST_F(ReplicaListTest, CtrlUpAndDownAreNotTakenByTheEditor)
{
    open();
    showActive();
    key(Qt::Key_Down, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), list->editor());
    for (auto k : {Qt::Key_Up, Qt::Key_Down}) {
        QKeyEvent override(QEvent::ShortcutOverride, k, Qt::ControlModifier);
        QCoreApplication::sendEvent(list->editor(), &override);
        EXPECT_FALSE(override.isAccepted()) << k;
    }
}

// Pins Qt's own behaviour here: a plain QTextEdit does not claim Ctrl+Up/Down
// either, so the list's filter only guards against a platform that would.
TEST_F(ReplicaListTest, APlainTextEditDoesNotClaimCtrlUpAndDown)
{
    QTextEdit plain;
    plain.setPlainText("a\nb");
    for (auto k : {Qt::Key_Up, Qt::Key_Down}) {
        QKeyEvent override(QEvent::ShortcutOverride, k, Qt::ControlModifier);
        QCoreApplication::sendEvent(&plain, &override);
        EXPECT_FALSE(override.isAccepted()) << k;
    }
    QKeyEvent copy(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier);
    QCoreApplication::sendEvent(&plain, &copy);
    EXPECT_TRUE(copy.isAccepted()); // while Copy is claimed, so Ctrl+C acts inside
}

// Opening the rename popover for another row commits the open edit, so the typed "!" is stored.
TEST_F(ReplicaListTest, AnotherRowsRenameFieldCommitsTheEdit)
{
    open();
    showActive();
    key(Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClicks(list->editor(), "!");
    list->openRenamePopover(1);
    QCoreApplication::processEvents();
    ASSERT_TRUE(list->renamePopover());
    EXPECT_EQ(model->editingReplicaID().get(), std::nullopt);
    EXPECT_EQ(stored(0), "Hello there!");
    // The popover is closed before teardown.
    list->renamePopover()->close();
}

// Neither deactivating the window nor opening the editor's own context menu counts as focus
// leaving every editor, so the edit stays open and uncommitted.
TEST_F(ReplicaListTest, DeactivatingTheWindowOrTheEditorsMenuKeepsTheEdit)
{
    open();
    showActive();
    key(Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClicks(list->editor(), "!");
    QApplication::setActiveWindow(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->editingReplicaID().get(), ID(0));
    showActive();

    auto* menu = list->editor()->createStandardContextMenu();
    menu->popup(list->editor()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->editingReplicaID().get(), ID(0));
    menu->close();
    delete menu;
    // The typed "!" was never committed, so the stored text is unchanged.
    EXPECT_EQ(stored(0), "Hello there");
}

// The trash control appears on hover, so the pointer is moved over row 1 first. Trashing empties
// the text, and the test expects an undo afterwards to leave it empty.
TEST_F(ReplicaListTest, TrashShowsThePlaceholderAndUndoDoesNotBringItBack)
{
    open();
    showActive();
    QTest::mouseMove(list->viewport(), list->textRect(1).center());
    QCoreApplication::processEvents();
    click(list->trashRect(1));
    EXPECT_EQ(stored(1), "");
    EXPECT_TRUE(window->isWindowModified());
    controller->undoManager().undo();
    EXPECT_EQ(stored(1), "");
    // The placeholder opens an empty editor.
    click(list->textRect(1));
    EXPECT_EQ(model->editingReplicaID().get(), ID(1));
    EXPECT_EQ(list->editor()->toPlainText(), "");
}

// The rename field starts with the current name. Typing another existing speaker's name shows the
// warning and the merge label. Blank text or text containing "**:" disables confirm. Return
// confirms the merge, leaving one speaker name and a dirty model.
TEST_F(ReplicaListTest, MergingBIntoA)
{
    open();
    showActive();
    click(list->speakerRect(1));
    auto* popover = list->renamePopover();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->field()->text(), "Boris");
    EXPECT_FALSE(popover->warning()->isVisible());
    popover->field()->setText("Anna");
    EXPECT_TRUE(popover->warning()->isVisible());
    EXPECT_EQ(popover->confirmButton()->text().toStdString(), AppStrings::shared().text("editor.renameSpeaker.merge"));
    popover->field()->setText("  ");
    EXPECT_FALSE(popover->confirmButton()->isEnabled());
    popover->field()->setText("Bo**:ris");
    EXPECT_FALSE(popover->confirmButton()->isEnabled());
    popover->field()->setText("Anna");
    QTest::keyClick(popover->field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->document().get().speakerNames(), std::vector<std::string>{"Anna"});
    EXPECT_TRUE(model->isDirty().get());
}

// Each Return grows the row by one line spacing, within 3 px. The editor never shows its own
// scroll bar, and its height always covers its document.
TEST_F(ReplicaListTest, TypedLineBreaksGrowTheRowWithoutScrolling)
{
    open();
    showActive();
    click(list->textRect(0));
    ASSERT_EQ(model->editingReplicaID().get(), ID(0));
    const int before = list->rowRect(0).height();
    const int line = QFontMetrics(list->editor()->font()).lineSpacing();
    QTextCursor end = list->editor()->textCursor();
    end.movePosition(QTextCursor::End);
    list->editor()->setTextCursor(end);
    for (int n = 0; n < 3; ++n)
        key(Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_NEAR(list->rowRect(0).height() - before, 3 * line, 3);
    EXPECT_FALSE(list->editor()->verticalScrollBar()->isVisible());
    EXPECT_GE(list->editor()->height(), static_cast<int>(list->editor()->document()->size().height()));
    // The draft's last run ends with the three typed line breaks.
    EXPECT_EQ(model->editingText().get().back().text.substr(model->editingText().get().back().text.size() - 3), "\n\n\n");
}

// Ctrl+B wraps the selected first five characters in bold markers and keeps the selection.
TEST_F(ReplicaListTest, CtrlBBoldsAndShiftEnterIsAPlainLineBreak)
{
    open();
    showActive();
    key(Qt::Key_Down, Qt::ControlModifier);
    QTextCursor cursor = list->editor()->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    list->editor()->setTextCursor(cursor);
    key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(InlineMarkdown::markdown(model->editingText().get()), "**Hello** there");
    EXPECT_EQ(list->editor()->textCursor().selectedText(), "Hello"); // selection kept
    cursor.movePosition(QTextCursor::End);
    list->editor()->setTextCursor(cursor);
    // Escape discards the bold draft, so the replica is reopened from its stored text.
    key(Qt::Key_Escape);
    key(Qt::Key_Down, Qt::ControlModifier);
    cursor = list->editor()->textCursor();
    cursor.movePosition(QTextCursor::End);
    list->editor()->setTextCursor(cursor);
    // Shift+Return adds a plain newline, which is stored as "\n" with no markers.
    key(Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(list->editor(), "x");
    // The commit is made directly on the model so the stored text can be read back.
    model->commitEditing();
    EXPECT_EQ(stored(0), "Hello there\nx");
}

// A timecode click while paused seeks to 5.0 and does not start playback. While playing, a click
// seeks to 9.0 and keeps playing.
TEST_F(ReplicaListTest, RowClicksFollowThePlayer)
{
    open();
    showActive();
    auto& player = *model->player();
    click(list->timecodeRect(1)); // paused: only moves
    EXPECT_DOUBLE_EQ(player.currentTime().get(), 5.0);
    EXPECT_FALSE(player.isPlaying().get());
    player.play();
    click(list->timecodeRect(2));
    EXPECT_DOUBLE_EQ(player.currentTime().get(), 9.0);
    EXPECT_TRUE(player.isPlaying().get());

    // Row 0's context menu holds four actions, and the first copies the replica's text.
    auto* menu = list->contextMenuFor(0);
    ASSERT_TRUE(menu);
    QStringList titles;
    for (auto* a : menu->actions())
        titles << a->text();
    EXPECT_EQ(titles.size(), 4);
    menu->actions().at(0)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Hello there");
    delete menu;
}

// Builds 5000 replicas, one per second, so each id equals its start second; speakers cycle through
// three names.
TEST_F(ReplicaListTest, FollowingPlaybackFarDownRightAfterOpeningCentresTheRow)
{
    std::string text = "# Long\n\n";
    char line[64];
    for (int n = 0; n < 5000; ++n) {
        std::snprintf(line, sizeof line, "[%02d:%02d:%02d] **S%d**: Replica %d\n\n", n / 3600, (n / 60) % 60, n % 60,
                      n % 3, n);
        text += line;
    }
    open(text);
    showActive();
    auto& player = *model->player();
    // 4900.5 s falls in replica 4900, whose timecode is 01:21:40 (4900 = 1×3600 + 21×60 + 40).
    player.seek(4900.5);
    player.play();
    ASSERT_EQ(list->logic().playingReplicaID(), ID(4900));
    // Once the scroll animation stops, the row's centre must be within 2 px of the middle of the
    // viewport.
    ASSERT_TRUE(test::waitUntil([&] { return list->scrollAnimation()->state() == QAbstractAnimation::Stopped; }));
    const QRect row = list->rowRect(4900);
    EXPECT_NEAR(row.center().y(), list->viewport()->height() / 2, 2);
}

// A document with only a title shows the empty label, disables select-all, and Ctrl+Down opens
// nothing.
TEST_F(ReplicaListTest, AnEmptyTranscriptSaysSo)
{
    open("# Empty\n");
    showActive();
    EXPECT_TRUE(list->emptyLabel()->isVisible());
    EXPECT_FALSE(list->selectAllAction()->isEnabled());
    key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(model->editingReplicaID().get(), std::nullopt);
}

// A transcript that did not open says why instead of "no replicas"; once it
// reads, the list says what it holds.
TEST_F(ReplicaListTest, ATranscriptThatDidNotOpenSaysWhy)
{
    // The replica line holds bytes that the reader rejects as not being UTF-8, so the document
    // fails to load.
    open("# T\n\n[00:00:01] caf\xE9\n");
    showActive();
    ASSERT_TRUE(list->emptyLabel()->isVisible());
    const QString shown = list->emptyLabel()->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("not UTF-8 text"))) << shown.toStdString();
    EXPECT_NE(shown.toStdString(), AppStrings::shared().text("editor.empty"));

    // The file is rewritten as valid text. The model is clean, so the reload succeeds and the
    // label reverts to the plain empty message.
    test::writeFile(transcript, "# T\n");
    ASSERT_TRUE(model->reloadFromDiskIfClean());
    EXPECT_EQ(list->emptyLabel()->text().toStdString(), AppStrings::shared().text("editor.empty"));
}

} // namespace
} // namespace ostrel
