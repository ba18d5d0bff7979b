/*
 * Tests the transcript editor window's Qt views against a real TranscriptEditorModel, with
 * playback scripted, the save dialog and share targets replaced by recording fakes, and both
 * executors run by hand. The fixture's open() writes a transcript, builds the model, then builds
 * the controller through the window factory; the close callback counts closes and drops the
 * controller. TearDown drops the controller and flushes deferred deletes, so each window is freed
 * before the next test. Tests change the model directly or send QTest input, then check widget
 * state, shortcuts, the player bar, the alert and sheet, sharing and the bundled strings.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/TranscriptEditor/ScriptedMediaBackend.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptSharer.hpp"
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"
#include "OstrelApp/TranscriptEditor/Views/EditorActions.hpp"
#include "OstrelApp/TranscriptEditor/Views/PlayerBar.hpp"
#include "OstrelApp/TranscriptEditor/Views/SaveLocationPicker.hpp"
#include "OstrelApp/TranscriptEditor/Views/TranscriptEditorWindow.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Replica 0 is Anna's line and replica 1 is Boris's; the edits below rely on this.
const char* const sample = "# Call 14:30\n"
                           "GigaAM v3 - 01.02.2026 14:30\n"
                           "\n"
                           "[00:00:01] **Anna**: Hello there\n"
                           "\n"
                           "[00:00:05] **Boris**: Second\n";

// Stands in for the replica editor until the rows exist: counts the keys it gets.
class KeyCountingEdit : public QTextEdit {
public:
    using QTextEdit::QTextEdit;
    // Records only letter presses, so one Ctrl+B click counts as one key.
    std::vector<QKeyCombination> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // QTest presses the modifier keys too; only the letters count.
        if (event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
            keys.push_back(event->keyCombination());
        // The key is still passed on, so the editor keeps typing normally.
        QTextEdit::keyPressEvent(event);
    }
};

// Records the start folder, suggested name and answer callback instead of showing a dialog. A test
// calls pending itself to stand for the user's choice.
struct FakePicker : SaveLocationPicker {
    fs::path folder;
    std::string suggested;
    Chosen pending;
    void pickSaveLocation(QWidget*, const fs::path& startFolder, const std::string& name, Chosen chosen) override
    {
        folder = startFolder;
        suggested = name;
        pending = std::move(chosen);
    }
};

struct RecordingTargets : ShareTargets {
    std::vector<fs::path> copied;
    void openWith(const fs::path&) override {}
    void showInFolder(const fs::path&) override {}
    void copyFile(const fs::path& f) override { copied.push_back(f); }
};

class EditorWindowTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path transcript = dir / "session" / "transcript.md";
    ManualExecutor main;
    ManualExecutor worker;
    // Shared with every player the factory makes. Tests queue reports on it, release them, and
    // then run the main executor to deliver them.
    std::shared_ptr<ScriptedMediaBackend> backend = std::make_shared<ScriptedMediaBackend>();
    FakePicker picker;
    RecordingTargets targets;
    std::shared_ptr<TranscriptEditorModel> model;
    std::shared_ptr<TranscriptEditorWindowController> controller;
    TranscriptEditorWindow* window = nullptr;
    int closes = 0;

    void SetUp() override
    {
        test::desktopTestApp();
        AppStrings::setShared(AppStrings::loadBundled("en"));
    }
    void TearDown() override
    {
        // Dropping the controller only schedules the window's deletion, as the closing test shows,
        // so the DeferredDelete events are sent to finish it here.
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void open(bool audio = true, const std::string& text = sample)
    {
        test::writeFile(transcript, text);
        TranscriptEditorModel::PlayerFactory factory = [this](const fs::path& file) {
            return std::make_unique<TranscriptPlayer>(backend, file, main);
        };
        model = std::make_shared<TranscriptEditorModel>(
            dir / "session", transcript,
            audio ? std::optional<fs::path>(dir / "session" / "source.m4a") : std::nullopt, factory, main);
        EditorWindowServices services{&worker, &main, &targets, &picker};
        // The subtitle supplier returns a fixed string. The close callback counts the close and
        // drops the controller from inside the callback.
        controller = TranscriptEditorWindowController::create(
            model, [] { return std::optional<std::string>("GigaAM v3 - 01.02.2026 14:30"); },
            [this] {
                ++closes;
                controller.reset();
            },
            TranscriptEditorWindow::factory(services));
        window = TranscriptEditorWindow::of(controller->window());
        ASSERT_TRUE(window);
    }
    // Window shortcuts fire only in the active window.
    void showActive()
    {
        controller->show(0);
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, ostrel::test::patienceMs()));
    }
    KeyCountingEdit* replicaEditor()
    {
        auto* edit = new KeyCountingEdit;
        window->setReplicaList(edit);
        edit->setFocus();
        return edit;
    }
    // Begin, set and commit make one committed change, which leaves the document dirty and
    // undoable.
    void edit(std::int64_t id, const std::string& text)
    {
        ASSERT_TRUE(model->beginEditing(id));
        model->setEditingText({{text, false}});
        model->commitEditing();
    }
};


TEST_F(EditorWindowTest, WindowSizesTitleAndHeader)
{
    open();
    EXPECT_EQ(window->size(), QSize(760, 640));
    EXPECT_EQ(window->minimumSize(), QSize(540, 400));
    // Deletion goes through the controller, not through the close event.
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    // "[*]" is Qt's placeholder that shows the modified mark when isWindowModified is true.
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Call 14:30 \u2014 GigaAM v3 - 01.02.2026 14:30[*]"));
    EXPECT_EQ(window->titleLabel()->text(), "Call 14:30");
    EXPECT_EQ(window->subtitleLabel()->text(), "GigaAM v3 - 01.02.2026 14:30");
    EXPECT_TRUE(window->playerBar());
    EXPECT_FALSE(window->noAudioLabel());
    edit(0, "Changed");
    EXPECT_TRUE(window->isWindowModified());
}

TEST_F(EditorWindowTest, WithoutAudioTheBottomBarSaysSo)
{
    open(false);
    EXPECT_FALSE(window->playerBar());
    ASSERT_TRUE(window->noAudioLabel());
    EXPECT_EQ(window->noAudioLabel()->text().toStdString(), AppStrings::shared().text("editor.noAudio"));
}

TEST(EditorWindowTitle, ElidesToTwoLines)
{
    test::desktopTestApp();
    const QFont font = QApplication::font();
    const QString longTitle = QString("word ").repeated(60).trimmed();
    // Sixty words at 200 px cannot fit, so the text is cut to two lines. The second line ends in
    // an ellipsis, and no line is wider than 200 px.
    const QString shown = TranscriptEditorWindow::elidedLines(longTitle, font, 200, 2);
    const auto lines = shown.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    for (const auto& line : lines)
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), 200);
    EXPECT_EQ(TranscriptEditorWindow::elidedLines("Short", font, 200, 2), "Short");
}

TEST_F(EditorWindowTest, ShortcutsAreEnabledPerStateAndDisabledOnesPassTheirKey)
{
    open();
    showActive();
    auto* editor = replicaEditor();
    auto* actions = window->actions();
    // The states are entered one after another, each starting from the previous one. Bold needs an
    // open edit. Save is on while editing or dirty, and off after a commit that changed nothing.
    const struct {
        const char* name;
        std::function<void()> enter;
        bool bold, save;
    } states[] = {
        {"fresh", [] {}, false, false},
        {"editing, nothing typed", [this] { model->beginEditing(0); }, true, true},
        {"committed", [this] { model->commitEditing(); }, false, false},
        {"dirty", [this] { edit(1, "Changed"); }, false, true},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        state.enter();
        EXPECT_EQ(actions->boldAction()->isEnabled(), state.bold);
        EXPECT_EQ(actions->boldButton()->isEnabled(), state.bold);
        EXPECT_EQ(actions->saveAction()->isEnabled(), state.save);
        EXPECT_TRUE(actions->saveAsAction()->isEnabled());
        editor->keys.clear();
        QTest::keyClick(editor, Qt::Key_B, Qt::ControlModifier);
        // A disabled shortcut lets the key reach the focused editor.
        EXPECT_EQ(editor->keys.size(), state.bold ? 0u : 1u);
    }

    // Ctrl+S saves the dirty document and is then off; its key passes again.
    ASSERT_TRUE(model->isDirty().get());
    editor->keys.clear();
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    // The enabled Save shortcut takes the key, so the editor sees nothing.
    EXPECT_TRUE(editor->keys.empty());
    EXPECT_FALSE(model->isDirty().get());
    EXPECT_NE(test::readFile(transcript).find("**Boris**: Changed"), std::string::npos);
    EXPECT_FALSE(actions->saveAction()->isEnabled());
    // Once saved, Save is off and the same key reaches the editor.
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(editor->keys.size(), 1u);

    // Ctrl+Shift+S asks for a place with the suggested name and writes a copy.
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    // The suggested name turns ':' into '.', and the dialog starts in the session folder.
    EXPECT_EQ(picker.suggested, "Call 14.30.md");
    EXPECT_EQ(picker.folder, dir / "session");
    ASSERT_TRUE(picker.pending);
    // Answering with a path writes a copy equal to the saved transcript and leaves the model
    // clean.
    picker.pending(dir / "copy.md");
    EXPECT_EQ(test::readFile(dir / "copy.md"), test::readFile(transcript));
    EXPECT_FALSE(model->isDirty().get());
}

TEST_F(EditorWindowTest, ClickingBoldKeepsTheReplicaEditorFocused)
{
    open();
    showActive();
    auto* editor = replicaEditor();
    ASSERT_TRUE(editor->hasFocus());
    ASSERT_TRUE(model->beginEditing(0));
    // Selects the start of Anna's text so Bold has something to act on.
    model->setEditingSelection({{{0, 5}}});
    QTest::mouseClick(window->actions()->boldButton(), Qt::LeftButton);
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(model->editingReplicaID().get(), std::optional<std::int64_t>(0));
    ASSERT_FALSE(model->editingText().get().empty());
    EXPECT_TRUE(model->editingText().get().front().bold);
    // Every button and slider refuses focus, which is why the click above left focus in the
    // editor.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QSlider*>(w)) {
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->metaObject()->className();
        }
}

TEST_F(EditorWindowTest, PlayIconFollowsTheEndOfPlayback)
{
    open();
    auto* bar = window->playerBar();
    const auto text = [](const char* key) { return QString::fromStdString(AppStrings::shared().text(key)); };
    // The play icon is kept as an image so the icon can be compared after playback ends.
    const QImage playIcon = bar->playButton()->icon().pixmap(16).toImage();
    EXPECT_EQ(bar->playButton()->toolTip(), text("editor.play"));
    // A known duration lets the play click start playback once the queued report is delivered.
    backend->queueDuration(10);
    backend->release();
    main.runUntilIdle();
    QTest::mouseClick(bar->playButton(), Qt::LeftButton);
    EXPECT_EQ(bar->playButton()->toolTip(), text("editor.pause"));
    EXPECT_NE(bar->playButton()->icon().pixmap(16).toImage(), playIcon);
    // A position at the full length, then an end report, must switch the button back to its play
    // state.
    backend->queuePosition(10);
    backend->queueEnd();
    backend->release();
    main.runUntilIdle();
    EXPECT_EQ(bar->playButton()->toolTip(), text("editor.play"));
    EXPECT_EQ(bar->playButton()->icon().pixmap(16).toImage(), playIcon);
}

// Fills the style option the way a slider describes itself and asks the style for the handle
// rectangle, so the press lands on the handle whatever the style.
QPoint handleCentre(QSlider& slider)
{
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider).center();
}

TEST_F(EditorWindowTest, ADragSeeksOnceOnRelease)
{
    open();
    showActive();
    auto* bar = window->playerBar();
    auto* slider = bar->slider();
    backend->queueDuration(100);
    backend->queuePosition(10);
    backend->release();
    main.runUntilIdle();
    // The slider counts milliseconds: 100 s gives 100000 and 10 s gives 10000.
    EXPECT_EQ(slider->maximum(), 100000);
    EXPECT_EQ(slider->value(), 10000);
    // Clears the recorded calls so the checks below see only what the drag does.
    backend->takeCalls();

    const QPoint start = handleCentre(*slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, start);
    for (int dx = 10; dx <= 100; dx += 10)
        QTest::mouseMove(slider, start + QPoint(dx, 0));
    const int dragged = slider->sliderPosition();
    EXPECT_GT(dragged, 10000);
    // A position report during the drag moves neither slider nor label.
    const QString label = bar->positionLabel()->text();
    backend->queuePosition(11);
    backend->release();
    main.runUntilIdle();
    EXPECT_EQ(slider->sliderPosition(), dragged);
    EXPECT_EQ(bar->positionLabel()->text(), label);
    // No seek is sent while dragging.
    EXPECT_EQ(backend->takeCalls(), "");
    QTest::mouseRelease(slider, Qt::LeftButton, {}, start + QPoint(100, 0));
    // Releasing sends one seek to the dragged position, in milliseconds.
    EXPECT_EQ(backend->takeCalls(), "seek:" + std::to_string(dragged));

    // A click on the groove jumps and seeks like a drag.
    const QPoint groove(slider->width() - 20, slider->height() / 2);
    QTest::mouseClick(slider, Qt::LeftButton, {}, groove);
    const std::string calls = backend->takeCalls();
    ASSERT_EQ(calls.rfind("seek:", 0), 0u) << calls;
    // No space in the string means exactly one recorded call.
    EXPECT_EQ(calls.find(' '), std::string::npos) << calls;
    // The groove click is near the right end, so it seeks past the dragged position.
    EXPECT_GT(std::stoi(calls.substr(5)), dragged);
}

TEST_F(EditorWindowTest, ASliderWithoutDurationIsOffAndSpansOneSecond)
{
    open();
    auto* slider = window->playerBar()->slider();
    EXPECT_FALSE(slider->isEnabled());
    // Without a duration the slider spans 1000 ms. A 0.4 s duration enables it but keeps the same
    // span.
    EXPECT_EQ(slider->maximum(), 1000);
    EXPECT_EQ(window->playerBar()->lengthLabel()->text(), "00:00");
    backend->queueDuration(0.4);
    backend->release();
    main.runUntilIdle();
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(slider->maximum(), 1000);
}

TEST_F(EditorWindowTest, SaveErrorAlertIsShownClearedAndShownAgain)
{
    open();
    showActive();
    edit(0, "Changed");
    fs::remove(transcript);
    // The transcript path becomes a folder holding a file, so every save fails.
    test::writeFile(transcript / "blocker", "x");
    // The second round checks that the alert comes back after it was dismissed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(model->save());
        QMessageBox* alert = window->saveErrorAlert();
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->text().toStdString(), AppStrings::shared().text("editor.saveError.title"));
        EXPECT_EQ(alert->informativeText().toStdString(), *model->saveErrorMessage().get());
        ASSERT_EQ(alert->buttons().size(), 1);
        EXPECT_EQ(alert->buttons()[0]->text().toStdString(), AppStrings::shared().text("alert.done"));
        // Dismissing the alert clears the model's error, and the window then holds no alert.
        alert->buttons()[0]->click();
        EXPECT_FALSE(model->saveErrorMessage().get());
        EXPECT_FALSE(window->saveErrorAlert());
    }
}

TEST_F(EditorWindowTest, ClosingAsksThroughTheSheetAndReleasesTheWindowAfterwards)
{
    open();
    showActive();
    edit(0, "Changed");
    QPointer<TranscriptEditorWindow> watched(window);
    // Close is refused while changes are unsaved, and the sheet is found by its object name.
    EXPECT_FALSE(window->close());
    auto* sheet = window->findChild<QMessageBox*>(QStringLiteral("unsavedChangesSheet"));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->text().toStdString(), AppStrings::shared().text("editor.unsaved.title"));
    QAbstractButton* discard = nullptr;
    for (auto* b : sheet->buttons())
        if (b->text().toStdString() == AppStrings::shared().text("editor.unsaved.discard"))
            discard = b;
    ASSERT_TRUE(discard);
    discard->click();
    // Discard runs the close callback once, which drops the controller.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(controller);
    EXPECT_TRUE(watched); // released after the event, not inside it
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watched);
    // Discarding leaves the file exactly as it was first written.
    EXPECT_EQ(test::readFile(transcript), sample);
}

TEST_F(EditorWindowTest, UndoRedoFollowTheUndoManager)
{
    open();
    showActive();
    EXPECT_FALSE(window->undoAction()->isEnabled());
    edit(0, "Changed");
    EXPECT_TRUE(window->undoAction()->isEnabled());
    // Undo sent to the window reverts the committed edit and leaves only Redo available.
    QTest::keySequence(window, QKeySequence::Undo);
    EXPECT_EQ(model->document().get().replica(0).text, "Hello there");
    EXPECT_TRUE(window->redoAction()->isEnabled());
    EXPECT_FALSE(window->undoAction()->isEnabled());
}

TEST_F(EditorWindowTest, ShareTakesTheTextWhenTheMenuOpens)
{
    test::TempEnvironment env; // share files go to this runtime folder
    open();
    showActive();
    ASSERT_TRUE(model->beginEditing(0));
    model->setEditingText({{"Typed", false}});
    auto* menu = window->actions()->shareMenu();
    // Emitting aboutToShow stands for opening the menu; this is when the share item is taken.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    // Text typed after the menu opened must not reach the shared file.
    model->setEditingText({{"Typed later", false}});
    ASSERT_TRUE(window->actions()->shareItem());
    EXPECT_EQ(window->actions()->shareItem()->filename, "Call 14.30.md");
    menu->actions()[2]->trigger(); // Copy File
    worker.runUntilIdle();
    main.runUntilIdle();
    ASSERT_EQ(targets.copied.size(), 1u);
    // The copied file holds the text from when the menu opened, not the later text.
    EXPECT_NE(test::readFile(targets.copied[0]).find("**Anna**: Typed\n"), std::string::npos);
}

TEST(EditorStrings, EveryKeyHasAnEnglishAndARussianText)
{
    const char* const keys[] = {
        "alert.cancel", "alert.done", "editor.bold", "editor.followPlayback", "editor.noAudio", "editor.pause",
        "editor.play", "editor.save", "editor.saveAs", "editor.saveError.title", "editor.share",
        "editor.share.copyFile", "editor.share.openWith", "editor.share.showInFolder", "editor.unsaved.body",
        "editor.unsaved.discard", "editor.unsaved.save", "editor.unsaved.title",
    };
    const auto en = AppStrings::loadBundled("en");
    const auto ru = AppStrings::loadBundled("ru");
    for (const char* key : keys) {
        // A key that has no text comes back as the key itself. Each key must resolve in both
        // languages, and the two texts must differ.
        EXPECT_NE(en.text(key), key) << key;
        EXPECT_NE(ru.text(key), key) << key;
        EXPECT_NE(en.text(key), ru.text(key)) << key;
    }
}

// The real dialog opens in the folder it is given with the name filled in,
// whatever the program's working directory, and answers with the file.
TEST(SaveLocationPicker, TheFileDialogStartsInTheGivenFolder)
{
    test::desktopTestApp();
    TempDir dir;
    fs::create_directories(dir / "session");
    QWidget window;
    window.show();
    // The outer optional records that the callback ran; the inner one is the chosen file or no
    // file.
    std::optional<std::optional<fs::path>> answer;
    SaveLocationPicker::fileDialog().pickSaveLocation(&window, dir / "session", "Call 14.30.md",
                                                      [&](std::optional<fs::path> file) { answer = file; });
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Both sides are made canonical so symlinked temporary folders still compare equal.
    EXPECT_EQ(fs::canonical(dialog->directory().absolutePath().toStdString()), fs::canonical(dir / "session"));
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_EQ(fs::path(dialog->selectedFiles().front().toStdString()).filename(), "Call 14.30.md");
    // QFileDialog's own accept() is protected; the dialog's is its slot.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(fs::canonical(answer->value().parent_path()), fs::canonical(dir / "session"));
    EXPECT_EQ(answer->value().filename(), "Call 14.30.md");
}

} // namespace
} // namespace ostrel
