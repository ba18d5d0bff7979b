/*
 * Tests TranscriptEditorWindowController and EditorQuitGuard against FakeWindow, which writes each
 * call into a WindowLog owned by the test. The unsaved-changes handler is held in `pending` until
 * answer() delivers a choice. WindowFixture::open builds one editor per index: its own session
 * folder and transcript, a model, and a controller whose close handler counts closes and drops the
 * controller. A close request runs windowShouldClose, which either allows the close or asks once
 * through askUnsaved; the answer (save, discard or cancel) decides whether windowWillClose runs.
 * QuitFixture passes every controller to guardQuit, which asks dirty editors one at a time and
 * reports a single result.
 */
#include "OstrelApp/TranscriptEditor/EditorQuitGuard.hpp"
#include "OstrelApp/TranscriptEditor/ScriptedMediaBackend.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Two replicas, with ids 0 and 1.
const char* const sample = "# Call 14:30\n"
                           "GigaAM v3 - 01.02.2026 14:30\n"
                           "\n"
                           "[00:00:01] **Anna**: Hello\n"
                           "\n"
                           "[00:00:05] **Boris**: Second\n";

// What one fake window saw; kept by the test, so it outlives the window.
struct WindowLog {
    std::string title;
    bool modified = false;
    // The offset passed to each showCentred call, in order.
    std::vector<int> shownAt;
    int broughtForward = 0;
    int asked = 0;
    int closeRequests = 0;
    // The handler from the latest askUnsaved call; answer() requires one to be set.
    std::function<void(UnsavedChoice)> pending;
    // A weak reference, so the log does not keep the controller alive after the close handler
    // drops the last strong one.
    std::weak_ptr<TranscriptEditorWindowController> controller;

    // The handler is moved out and cleared before it runs. If it asks again, the new handler it
    // stores survives instead of being erased afterwards.
    void answer(UnsavedChoice choice)
    {
        ASSERT_TRUE(pending);
        auto handler = std::move(pending);
        pending = nullptr;
        handler(choice);
    }
};

// Closing runs the same path as the Qt window's closeEvent.
class FakeWindow final : public EditorWindow {
public:
    // Holds the log by reference, so the log must outlive the window; both belong to the same
    // Editor.
    explicit FakeWindow(WindowLog& log) : log_(log) {}
    void setTitle(const std::string& title) override { log_.title = title; }
    void setModified(bool modified) override { log_.modified = modified; }
    void showCentred(int offset) override { log_.shownAt.push_back(offset); }
    void bringForward() override { ++log_.broughtForward; }
    void askUnsaved(std::function<void(UnsavedChoice)> answer) override
    {
        ++log_.asked;
        log_.pending = std::move(answer);
    }
    void close() override
    {
        ++log_.closeRequests;
        // Like deleteLater: the controller (and this window) may go at the
        // end of this call, never in the middle of it.
        auto controller = log_.controller.lock();
        // windowWillClose runs only if the controller still exists and allows the close.
        if (controller && controller->windowShouldClose())
            controller->windowWillClose();
    }

private:
    WindowLog& log_;
};

// Heap-allocated inside the fixture's map, so the raw pointers captured by the controller's
// callbacks stay valid.
struct Editor {
    fs::path transcript;
    std::shared_ptr<ScriptedMediaBackend> backend = std::make_shared<ScriptedMediaBackend>();
    std::shared_ptr<TranscriptEditorModel> model;
    WindowLog log;
    // Returned by the controller's subtitle provider; tests change it before a reload to change
    // the title.
    std::optional<std::string> subtitle = "GigaAM v3 - 01.02.2026 14:30";
    // Counts calls to the controller's close handler.
    int closes = 0;
    std::shared_ptr<TranscriptEditorWindowController> controller;
};

struct WindowFixture : ::testing::Test {
    TempDir dir;
    ManualExecutor main;
    std::map<int, std::unique_ptr<Editor>> editors;

    Editor& open(int n = 0, const std::string& text = sample, bool audio = true)
    {
        auto editor = std::make_unique<Editor>();
        const fs::path session = dir / ("session-" + std::to_string(n));
        editor->transcript = session / "transcript.md";
        test::writeFile(editor->transcript, text);
        // The factory captures the address of this Editor's backend member, so each editor's
        // player uses its own backend.
        auto* backend = &editor->backend;
        TranscriptEditorModel::PlayerFactory factory = [this, backend](const fs::path& file) {
            return std::make_unique<TranscriptPlayer>(*backend, file, main);
        };
        editor->model = std::make_shared<TranscriptEditorModel>(
            session, editor->transcript, audio ? std::optional<fs::path>(session / "source.m4a") : std::nullopt,
            factory, main);
        Editor* raw = editor.get();
        editor->controller = TranscriptEditorWindowController::create(
            editor->model, [raw] { return raw->subtitle; },
            [raw] {
                ++raw->closes;
                raw->controller.reset(); // the shell drops it from its registry
            },
            [raw](TranscriptEditorWindowController&) { return std::make_unique<FakeWindow>(raw->log); });
        // Links the log to the controller so FakeWindow::close can reach it.
        editor->log.controller = editor->controller;
        // Replaces any editor already stored under index n.
        return *(editors[n] = std::move(editor));
    }

    // Begin, set and commit: one undo step and a dirty model.
    static void edit(Editor& e, std::int64_t id, const std::string& text)
    {
        ASSERT_TRUE(e.model->beginEditing(id));
        e.model->setEditingText({{text, false}});
        e.model->commitEditing();
    }
    static void breakSaving(Editor& e)
    {
        // A non-empty folder where the file was: the rename fails, for root too.
        fs::remove(e.transcript);
        // Writing a file under the transcript's path turns that path into a directory.
        test::writeFile(e.transcript / "blocker", "x");
    }
};

// The title is the document title and the subtitle joined by an em dash; a nullopt subtitle leaves
// the title alone.
TEST_F(WindowFixture, ConstructionWiresTitleMarkAndUndo)
{
    auto& e = open();
    EXPECT_EQ(e.log.title, "Call 14:30 \u2014 GigaAM v3 - 01.02.2026 14:30");
    EXPECT_FALSE(e.log.modified);
    EXPECT_TRUE(e.log.shownAt.empty()); // hidden until shown

    edit(e, 0, "Changed");
    EXPECT_TRUE(e.log.modified);
    EXPECT_TRUE(e.controller->undoManager().canUndo().get());
    ASSERT_TRUE(e.controller->undoManager().undo());
    EXPECT_TRUE(e.log.modified); // an undone change is still a change to the file
    EXPECT_TRUE(e.controller->undoManager().canRedo().get());

    e.subtitle = std::nullopt;
    // The reload re-reads the subtitle provider and sets the title again.
    e.controller->reloadFromDiskIfClean();
    EXPECT_EQ(e.log.title, "Call 14:30");
}

// Even an open edit with nothing typed blocks a close. In the approved case, discard has already
// approved the close, so a later request returns true without asking.
TEST_F(WindowFixture, CloseDecision)
{
    const struct {
        const char* name;
        std::function<void(Editor&)> prepare;
        bool allowed;
    } cases[] = {
        {"clean", [](Editor&) {}, true},
        {"open edit, nothing typed", [](Editor& e) { e.model->beginEditing(0); }, false},
        {"dirty", [](Editor& e) { edit(e, 0, "Changed"); }, false},
        {"dirty, approved",
         [](Editor& e) {
             edit(e, 0, "Changed");
             e.controller->windowShouldClose();
             e.log.answer(UnsavedChoice::discard);
         },
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& e = open(++n);
        auto keep = e.controller; // the approved case closed it already
        c.prepare(e);
        const int askedBefore = e.log.asked;
        EXPECT_EQ(keep->windowShouldClose(), c.allowed);
        // The window asks only when the close is refused, and only once.
        EXPECT_EQ(e.log.asked - askedBefore, c.allowed ? 0 : 1);
        // A second request while the sheet is up opens no second sheet.
        if (!c.allowed) {
            EXPECT_FALSE(keep->windowShouldClose());
            EXPECT_EQ(e.log.asked - askedBefore, 1);
        }
    }
}

// Save commits the open draft, writes the file and closes. Teardown pauses the player, so the
// backend's last recorded call is "pause".
TEST_F(WindowFixture, SaveInTheSheetWritesAndCloses)
{
    auto& e = open();
    ASSERT_TRUE(e.model->beginEditing(1));
    e.model->setEditingText({{"Edited", false}});
    e.model->player()->play();
    ASSERT_FALSE(e.controller->windowShouldClose());
    e.log.answer(UnsavedChoice::save);
    EXPECT_NE(test::readFile(e.transcript).find("**Boris**: Edited"), std::string::npos);
    EXPECT_EQ(e.closes, 1);
    EXPECT_FALSE(e.controller); // dropped by onClose
    EXPECT_FALSE(e.model->player()->isPlaying().get()); // torn down
    const std::string calls = e.backend->takeCalls();
    // Calls are space-separated, and the last word is the final call.
    EXPECT_EQ(calls.substr(calls.rfind(' ') + 1), "pause");
}

// A failed save keeps the window open and sets the save error message; a new close request asks
// again, bringing the count to two.
TEST_F(WindowFixture, AFailedSaveKeepsTheWindowOpen)
{
    auto& e = open();
    edit(e, 0, "Changed");
    breakSaving(e);
    ASSERT_FALSE(e.controller->windowShouldClose());
    e.log.answer(UnsavedChoice::save);
    ASSERT_TRUE(e.controller);
    EXPECT_FALSE(e.controller->closeApproved());
    EXPECT_EQ(e.closes, 0);
    EXPECT_TRUE(e.model->saveErrorMessage().get().has_value());
    // The user can ask again.
    EXPECT_FALSE(e.controller->windowShouldClose());
    EXPECT_EQ(e.log.asked, 2);
}

// Discard drops both the committed change and the open draft, so the file on disk stays as first
// written.
TEST_F(WindowFixture, DiscardClosesWithoutWriting)
{
    auto& e = open();
    edit(e, 0, "Changed");
    ASSERT_TRUE(e.model->beginEditing(1));
    e.model->setEditingText({{"Typed", false}});
    ASSERT_FALSE(e.controller->windowShouldClose());
    e.log.answer(UnsavedChoice::discard);
    EXPECT_EQ(test::readFile(e.transcript), sample);
    EXPECT_EQ(e.closes, 1);
    EXPECT_FALSE(e.controller);
}

// Cancel keeps the dirty state and the open edit with its typed draft.
TEST_F(WindowFixture, CancelKeepsEverything)
{
    auto& e = open();
    edit(e, 0, "Changed");
    ASSERT_TRUE(e.model->beginEditing(1));
    e.model->setEditingText({{"Typed", false}});
    ASSERT_FALSE(e.controller->windowShouldClose());
    e.log.answer(UnsavedChoice::cancel);
    ASSERT_TRUE(e.controller);
    EXPECT_EQ(e.closes, 0);
    EXPECT_TRUE(e.model->isDirty().get());
    EXPECT_EQ(e.model->editingReplicaID().get(), std::optional<std::int64_t>(1));
    EXPECT_EQ(e.model->editingText().get(), (StyledText{{"Typed", false}}));
    EXPECT_FALSE(e.controller->closeApproved());
}

// A second windowWillClose does not run the close handler again. With no audio there is no player
// to tear down.
TEST_F(WindowFixture, OnCloseRunsOnceAndTheSheetHandlerOutlivesNothing)
{
    auto& e = open(0, sample, false); // no player: teardown is skipped
    auto keep = e.controller;
    keep->windowWillClose();
    keep->windowWillClose();
    EXPECT_EQ(e.closes, 1);

    // A sheet answered after its controller is gone does nothing.
    auto& f = open(1);
    edit(f, 0, "Changed");
    ASSERT_FALSE(f.controller->windowShouldClose());
    // The last strong reference is dropped before the answer arrives, and the file stays as
    // written.
    f.controller.reset();
    f.log.answer(UnsavedChoice::save);
    EXPECT_EQ(test::readFile(f.transcript), sample);
}

// Each index adds 28 px, capped at 224 from index 8 on; negative indices give 0. For example 3 →
// 84, and 12 → 224 from the cap.
TEST_F(WindowFixture, CascadeOffsets)
{
    const std::pair<int, int> cases[] = {{0, 0}, {1, 28}, {3, 84}, {8, 224}, {12, 224}, {-1, 0}};
    for (auto [index, offset] : cases)
        EXPECT_EQ(TranscriptEditorWindowController::cascadeOffset(index), offset) << index;
    auto& e = open();
    e.controller->show(3);
    e.controller->show(12);
    EXPECT_EQ(e.log.shownAt, (std::vector<int>{84, 224}));
}

// When the model is dirty, the reload keeps the text and the title but refreshes the subtitle.
// When clean, the document reloads, and with no subtitle the title has no dash.
TEST_F(WindowFixture, ReloadRefreshesTitleAndSubtitleEvenWhenDirty)
{
    auto& e = open();
    edit(e, 0, "Mine");
    test::writeFile(e.transcript, "# New title\nWhisper\n\n[00:00:01] **Anna**: From disk\n");
    e.subtitle = "Whisper Tarvik Turbo v3 - 02.02.2026 10:00";
    e.controller->reloadFromDiskIfClean();
    // Dirty: the text stays, the title line is read from the (unchanged) model.
    EXPECT_EQ(e.model->document().get().replica(0).text, "Mine");
    EXPECT_EQ(e.log.title, "Call 14:30 \u2014 Whisper Tarvik Turbo v3 - 02.02.2026 10:00");

    auto& clean = open(1);
    test::writeFile(clean.transcript, "# New title\nWhisper\n\n[00:00:01] **Anna**: From disk\n");
    clean.subtitle = std::nullopt;
    clean.controller->reloadFromDiskIfClean();
    EXPECT_EQ(clean.model->document().get().replica(0).text, "From disk");
    EXPECT_EQ(clean.log.title, "New title");
}

// Quit guard

struct QuitFixture : WindowFixture {
    // One guard is used for every run call in a test, so its running state carries across calls.
    EditorQuitGuard guard;
    // Each result the guard reports, in order.
    std::vector<std::optional<bool>> results;

    // An editor whose controller was reset contributes an empty pointer.
    EditorQuitGuard::Editors all()
    {
        EditorQuitGuard::Editors list;
        for (auto& [n, e] : editors)
            list.push_back(e->controller);
        return list;
    }
    void run()
    {
        guard.guardQuit(all(), [this](bool ok) { results.push_back(ok); });
    }
};

// Only the first dirty editor is brought forward and asked; the clean one never is. Saving it
// moves on to the next dirty editor. Cancelling there ends the quit with false, leaves that editor
// dirty and stops the guard.
TEST_F(QuitFixture, SaveThenCancel)
{
    auto& a = open(0);
    auto& clean = open(1);
    auto& b = open(2);
    edit(a, 0, "A");
    edit(b, 0, "B");
    run();
    EXPECT_EQ(a.log.broughtForward, 1);
    EXPECT_EQ(clean.log.asked, 0);
    EXPECT_EQ(b.log.asked, 0); // one at a time
    a.log.answer(UnsavedChoice::save);
    EXPECT_NE(test::readFile(a.transcript).find("**Anna**: A"), std::string::npos);
    EXPECT_TRUE(a.controller->closeApproved());
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(b.log.broughtForward, 1);
    ASSERT_EQ(b.log.asked, 1);
    b.log.answer(UnsavedChoice::cancel);
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{false}));
    EXPECT_FALSE(b.controller->closeApproved());
    EXPECT_TRUE(b.model->isDirty().get());
    EXPECT_FALSE(guard.isRunning());
}

// A failed save ends the quit with false, and the second dirty editor is never asked.
TEST_F(QuitFixture, AFailingSaveStopsTheQuit)
{
    auto& a = open(0);
    auto& b = open(1);
    edit(a, 0, "A");
    edit(b, 0, "B");
    breakSaving(a);
    run();
    a.log.answer(UnsavedChoice::save);
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{false}));
    EXPECT_EQ(b.log.asked, 0);
    EXPECT_FALSE(a.controller->closeApproved());
}

// With nothing dirty the quit succeeds at once without asking. An open edit counts as unsaved, and
// discarding it approves the close and leaves the file untouched.
TEST_F(QuitFixture, DiscardAndNoneDirty)
{
    open(0);
    open(1);
    run();
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{true}));
    EXPECT_EQ(editors[0]->log.asked + editors[1]->log.asked, 0);

    results.clear();
    auto& editing = *editors[1];
    ASSERT_TRUE(editing.model->beginEditing(0)); // an open edit counts
    run();
    editing.log.answer(UnsavedChoice::discard);
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{true}));
    EXPECT_TRUE(editing.controller->closeApproved());
    EXPECT_EQ(test::readFile(editing.transcript), sample);
}

// A second guardQuit while one is running gets false at once and opens no second sheet.
TEST_F(QuitFixture, ASecondCallWhileOneRunsGetsFalse)
{
    auto& a = open(0);
    edit(a, 0, "A");
    run();
    bool second = true;
    guard.guardQuit(all(), [&](bool ok) { second = ok; });
    EXPECT_FALSE(second);
    EXPECT_EQ(a.log.asked, 1);
    a.log.answer(UnsavedChoice::discard);
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{true}));
    // Gone editors are skipped.
    results.clear();
    // After the controller is reset, all() passes an empty entry, which the guard skips, so the
    // quit succeeds.
    a.controller.reset();
    run();
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{true}));
}

} // namespace
} // namespace ostrel
