// The library folder change over a fake migrator, fake editors, a fake probe
// and manual executors: the same root, the blocking table, the revert, the
// editors, an unusable folder, a second change during a move, the failure
// alert's arguments, and the order after the move (log, re-root, recent rows,
// flag, alert).
#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"

#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "Support/CoordinatorFakes.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// The two flags are read live by the OpenEditor callbacks that make() builds; either one set
// blocks a change.
struct FakeEditor {
    bool dirty = false;
    bool editing = false;
};

// For example, names(3) gives {"s1","s2","s3"} and names(2, "m") gives {"m1","m2"}.
std::vector<std::string> names(int count, const std::string& prefix = "s")
{
    std::vector<std::string> result;
    for (int i = 1; i <= count; ++i)
        result.push_back(prefix + std::to_string(i));
    return result;
}

class LibraryChangeTest : public ::testing::Test {
protected:
    // The old root exists on disk and is also the stored path, so every test starts with a stored
    // path equal to the current root.
    void SetUp() override
    {
        fs::create_directories(oldRoot);
        store.settings.libraryFolderPath = oldRoot.string();
    }

    // Each call builds a fresh index and change. The dependencies are lambdas and references over
    // fixture fields, so fields changed after make() are seen by the change.
    LibraryFolderChange& make()
    {
        // The index is rooted at whatever `root` holds when make() runs.
        index = std::make_shared<LibraryIndex>(root);
        change = std::make_unique<LibraryFolderChange>(LibraryFolderChange::Dependencies{
            .main = main,
            .worker = worker,
            .mover = mover,
            .store = store,
            .index = index,
            .home = home,
            .defaultLibraryRoot = defaultRoot,
            .libraryRoot = [this] { return root; },
            .setLibraryRoot = [this](const fs::path& r) { root = r; },
            .migrationInFlight = inFlight,
            .batchUnfinished = [this] { return batchUnfinished; },
            .activityStatus = [this] { return status; },
            .sessionsWaitForService = [this] { return sessionsWaiting; },
            .sessionsBeingResent = [this] { return resending || resuming; },
            .resumingSessions = [this] { return resuming; },
            .openEditors =
                [this] {
                    // The editor list is rebuilt on each call. Its callbacks hold pointers into
                    // the map, whose elements keep their address until erased, and close erases
                    // through closeEditor.
                    std::vector<LibraryFolderChange::OpenEditor> open;
                    for (auto& [key, editor] : editors) {
                        // The key is copied into the close callback, so the callback keeps its own
                        // string after the map element is erased.
                        open.push_back({
                            .isDirty = [e = &editor] { return e->dirty; },
                            .isEditingReplica = [e = &editor] { return e->editing; },
                            .close = [this, key = key] { closeEditor(key); },
                        });
                    }
                    return open;
                },
            .refreshRecent =
                [this](std::function<void()> done) {
                    // Completion is posted to main, so the change's "done" step runs only when
                    // main is run next.
                    events.push_back("refreshRecent");
                    main.post(std::move(done));
                },
            .presentAlert =
                [this](const LibraryAlert& alert) {
                    alerts.push_back(alert);
                    // The suffix records whether the in-flight flag was still set when the alert
                    // appeared. The order test expects "settled", meaning the flag is cleared
                    // before any failure alert.
                    events.push_back("alert " + alert.messageKey + (inFlight ? " moving" : " settled"));
                },
            .migrate =
                [this](const fs::path& from, const fs::path& to) {
                    // Runs on the mover: only the record of the call, no shared state.
                    moves.push_back(from.string() + " -> " + to.string());
                    // Every move returns the fixture's canned report, so tests choose moved and
                    // failed names up front.
                    return report;
                },
            .isWritable = probe ? std::function<bool(const fs::path&)>([this](const fs::path&) { return *probe; })
                                : nullptr,
        });
        return *change;
    }

    void closeEditor(const std::string& key)
    {
        events.push_back("close " + key);
        editors.erase(key);
    }

    bool choose(const std::optional<std::string>& stored)
    {
        // The stored path is written first, then the change is applied, so the change reads the
        // chosen path from the store.
        store.settings.libraryFolderPath = stored;
        return change->applyLibraryFolderChange();
    }

    // The move, then the re-root, then the recent rows, each on its executor.
    void finishMove()
    {
        // Loops until one pass over all three executors runs nothing, covering mover → main →
        // worker → main chains of any length.
        while (mover.runUntilIdle() + worker.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }

    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path oldRoot = home / "Documents/Ostrel";
    fs::path newRoot = home / "Elsewhere/Library";
    fs::path defaultRoot = home / "Documents/Ostrel";
    fs::path root = oldRoot;
    test::FixedSettingsStore store;
    ManualExecutor main;
    ManualExecutor worker;
    ManualExecutor mover;
    std::shared_ptr<LibraryIndex> index;
    // Bound by reference as migrationInFlight, so the change sets and clears this very variable.
    bool inFlight = false;
    bool batchUnfinished = false;
    bool resending = false; // a re-transcription
    bool resuming = false;  // the launch's resumption pass
    bool sessionsWaiting = false; // sessions wait for the service to be sent again
    AppStatus status = AppStatus::idle();
    std::map<std::string, FakeEditor> editors;
    // True by default, so folders count as writable unless a test says otherwise.
    std::optional<bool> probe = true;
    // Empty by default: no failures, hence no failure alert.
    LibraryMigrator::Report report;
    std::vector<std::string> moves;
    std::vector<LibraryAlert> alerts;
    std::vector<std::string> events;
    std::unique_ptr<LibraryFolderChange> change;
};

// Nothing moves, nothing is stored or shown: also while busy, since the
// folder is already the library's.
TEST_F(LibraryChangeTest, TheCurrentRootInAnySpellingChangesNothing)
{
    // Every spelling resolves to oldRoot: a trailing slash, a symlink, "~", "." and "..".
    fs::create_directories(home / "links");
    fs::create_directory_symlink(oldRoot, home / "links/lib");
    const std::vector<std::string> spellings = {
        oldRoot.string(), oldRoot.string() + "/", (home / "links/lib").string(), "~/Documents/Ostrel",
        "~/Documents/./Ostrel/", (home / "Documents/../Documents/Ostrel").string()};
    for (const bool busy : {false, true}) {
        // Pre-roll would refuse a real change, yet the same root is still accepted.
        status = busy ? AppStatus::preRoll() : AppStatus::idle();
        for (const auto& spelling : spellings) {
            make();
            EXPECT_TRUE(choose(spelling)) << spelling;
            EXPECT_EQ(store.settings.libraryFolderPath, spelling) << "the caller's record stays as written";
            EXPECT_EQ(root, oldRoot);
            EXPECT_FALSE(inFlight);
        }
    }
    // Nothing was queued, so no move ran and no alert appeared even after draining.
    finishMove();
    EXPECT_TRUE(moves.empty());
    EXPECT_TRUE(alerts.empty());
}

TEST_F(LibraryChangeTest, NoStoredFolderMeansTheDefaultRoot)
{
    make();
    // Both nullopt and "" mean the default root, which equals oldRoot here, so both calls are
    // no-ops that succeed.
    EXPECT_TRUE(choose(std::nullopt));
    EXPECT_TRUE(choose(""));
    EXPECT_TRUE(alerts.empty());
}

// A single row of the busy table: the state to set up and the refusal it must produce.
struct BlockCase {
    const char* name;
    AppStatus status;
    bool batch;
    bool moving;
    // The refusal's title key, its body's the same with "body"; empty: accepted.
    std::string refusal;
    bool resending = false;
    bool resuming = false;
    bool sessionsWaiting = false;
};

// Each refusal names what is going on, not a move that is not running.
TEST_F(LibraryChangeTest, BusyStatesRefuseWithTheirOwnAlertAndTheOldRootStored)
{
    const auto now = std::chrono::system_clock::now();
    const std::string moveRunning = "settings.libraryFolder.busy.title";
    const std::string recordingNow = "settings.libraryFolder.busy.recording.title";
    const std::string transcribingNow = "settings.libraryFolder.busy.transcribing.title";
    const std::string pendingResent = "settings.libraryFolder.busy.resending.title";
    const std::string sessionsWait = "settings.libraryFolder.busy.waiting.title";
    // The rows fix which refusal wins. A running move beats recording; recording beats a pending
    // resend; a pending resend beats a transcribing status. Waiting for the service beats idle and
    // error, but yields to transcribing while a batch runs.
    const std::vector<BlockCase> cases = {
        {"idle", AppStatus::idle(), false, false, ""},
        {"error", AppStatus::error("boom"), false, false, ""},
        {"preRoll", AppStatus::preRoll(), false, false, recordingNow},
        {"recording", AppStatus::recording(now, "call"), false, false, recordingNow},
        {"windDown", AppStatus::windDown(), false, false, recordingNow},
        {"transcribing", AppStatus::transcribing(0, 1, "a.m4a", 10), false, false, transcribingNow},
        {"queued", AppStatus::queued(2), false, false, transcribingNow},
        {"waitingForMemory", AppStatus::waitingForMemory(), false, false, transcribingNow},
        {"idle, batch unfinished", AppStatus::idle(), true, false, transcribingNow},
        {"error, batch unfinished", AppStatus::error("x"), true, false, transcribingNow},
        {"idle, moving", AppStatus::idle(), false, true, moveRunning},
        {"recording, moving", AppStatus::recording(now, "call"), false, true, moveRunning},
        // A re-transcription being read, with no job in the batch.
        {"idle, a session being resent", AppStatus::idle(), false, false, transcribingNow, true},
        // The launch sends the sessions left pending: its search, then its jobs.
        {"idle, pending sessions being resent", AppStatus::idle(), false, false, pendingResent, false, true},
        {"transcribing pending sessions", AppStatus::transcribing(0, 3, "b.m4a", 0), true, false, pendingResent,
         false, true},
        {"recording while pending sessions are resent", AppStatus::recording(now, "call"), true, false, recordingNow,
         false, true},
        // Sessions that wait for the service are sent from the root they lie
        // in: refused in words of the wait (also while a failure shows), and
        // as transcribing while a batch runs beside them.
        {"sessions waiting for the service", AppStatus::waitingForService(2), false, false, sessionsWait},
        {"error, sessions waiting for the service", AppStatus::error("x"), false, false, sessionsWait, false, false,
         true},
        {"idle, sessions waiting for the service", AppStatus::idle(), false, false, sessionsWait, false, false, true},
        {"transcribing beside sessions waiting for the service", AppStatus::transcribing(0, 1, "c.m4a", 0), true,
         false, transcribingNow, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted row creates newRoot, and the next refused row asserts it is absent, so it is
        // removed before each row.
        fs::remove_all(newRoot);
        root = oldRoot;
        status = c.status;
        batchUnfinished = c.batch;
        inFlight = c.moving;
        resending = c.resending;
        resuming = c.resuming;
        sessionsWaiting = c.sessionsWaiting;
        alerts.clear();
        moves.clear();
        make();
        const bool refused = !c.refusal.empty();
        // libraryChangeBlocked must agree with the outcome of the apply without showing any alert
        // itself.
        EXPECT_EQ(change->libraryChangeBlocked(), refused);
        EXPECT_EQ(choose(newRoot.string()), !refused);
        if (refused) {
            // For example, "settings.libraryFolder.busy.title" loses "title" and gains "body",
            // giving "settings.libraryFolder.busy.body".
            const std::string body = c.refusal.substr(0, c.refusal.size() - std::string("title").size()) + "body";
            EXPECT_EQ(alerts, (std::vector<LibraryAlert>{{c.refusal, body, {}}}));
            // choose wrote newRoot into the store; a refusal writes the old root back.
            EXPECT_EQ(store.settings.libraryFolderPath, oldRoot.string());
            EXPECT_EQ(root, oldRoot);
            EXPECT_FALSE(fs::exists(newRoot)) << "nothing is created for a refused change";
        } else {
            EXPECT_TRUE(alerts.empty());
            EXPECT_EQ(root, newRoot);
            EXPECT_EQ(store.settings.libraryFolderPath, newRoot.string());
            // Accepted: root and stored path are updated at once and the flag is raised. The move
            // then runs exactly once, from old root to new.
            EXPECT_TRUE(inFlight);
            finishMove();
            EXPECT_EQ(moves, (std::vector<std::string>{oldRoot.string() + " -> " + newRoot.string()}));
        }
    }
}

TEST_F(LibraryChangeTest, TheRevertNamesTheDefaultRootWhenNoneWasStored)
{
    store.settings.libraryFolderPath = std::nullopt;
    // A queued job refuses the change. With nothing stored before, the revert must write the
    // default root's path.
    status = AppStatus::queued(1);
    make();
    EXPECT_FALSE(choose(newRoot.string()));
    EXPECT_EQ(store.settings.libraryFolderPath, defaultRoot.string());
    // "~" is stored expanded: the record names the root itself.
    status = AppStatus::idle();
    // The probe reports the folder as unwritable, so this change is refused too. The revert stores
    // the plain oldRoot path, which equals the default root written above.
    probe = false;
    make();
    EXPECT_FALSE(choose("~/Elsewhere/Library"));
    EXPECT_EQ(store.settings.libraryFolderPath, oldRoot.string());
}

TEST_F(LibraryChangeTest, ASecondChangeDuringTheMoveIsRefused)
{
    make();
    ASSERT_TRUE(choose(newRoot.string()));
    // An accepted change blocks further changes until its move completes.
    EXPECT_TRUE(change->libraryChangeBlocked());
    const fs::path third = home / "Third";
    EXPECT_FALSE(choose(third.string()));
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front().messageKey, "settings.libraryFolder.busy.title");
    // The revert writes back newRoot, the current root, not the oldRoot the move started from.
    EXPECT_EQ(store.settings.libraryFolderPath, newRoot.string()) << "the root of this moment is stored";
    EXPECT_EQ(root, newRoot);
    finishMove();
    EXPECT_FALSE(inFlight);
    EXPECT_FALSE(change->libraryChangeBlocked());
    EXPECT_EQ(moves.size(), 1u);
    // Once the move has finished and the flag is clear, the same third folder is accepted.
    EXPECT_TRUE(choose(third.string()));
}

TEST_F(LibraryChangeTest, CleanEditorsAreClosedAndADirtyOrEditingOneBlocksAndStaysOpen)
{
    // Two rounds: /b dirty only, then /b editing only. Either one alone must block.
    for (const auto& [dirty, editing] : {std::pair{true, false}, std::pair{false, true}}) {
        // /a and /c are clean, but the blocking check runs before anything is closed, so they stay
        // open too.
        editors = {{"/a", {}}, {"/b", {dirty, editing}}, {"/c", {}}};
        events.clear();
        alerts.clear();
        make();
        EXPECT_FALSE(choose(newRoot.string()));
        EXPECT_EQ(alerts, (std::vector<LibraryAlert>{
                              {"alert.libraryFolder.editors.title", "alert.libraryFolder.editors.body", {}}}));
        EXPECT_EQ(editors.size(), 3u) << "no editor is closed";
        EXPECT_EQ(store.settings.libraryFolderPath, oldRoot.string());
        EXPECT_EQ(root, oldRoot);
        EXPECT_FALSE(fs::exists(newRoot));
    }
    // With every editor clean they are all closed, in the map's key order, and the change is
    // accepted.
    editors = {{"/a", {}}, {"/b", {}}};
    events.clear();
    make();
    EXPECT_TRUE(choose(newRoot.string()));
    EXPECT_TRUE(editors.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"close /a", "close /b"}));
}

// Root-safe: the folder cannot be made under a regular file, whoever runs the test.
TEST_F(LibraryChangeTest, AFolderThatCannotBeMadeIsUnusableAndShownWithATilde)
{
    probe = std::nullopt; // the real check
    // A regular file at home/plain means home/plain/Library can never be created as a directory,
    // whatever the permissions.
    test::writeFile(home / "plain", "not a folder");
    const fs::path blocked = home / "plain/Library";
    make();
    EXPECT_FALSE(choose(blocked.string()));
    EXPECT_EQ(alerts, (std::vector<LibraryAlert>{{"alert.libraryFolder.unusable.title",
                                                  "alert.libraryFolder.unusable.body",
                                                  {std::string("~/plain/Library")}}}));
    EXPECT_EQ(store.settings.libraryFolderPath, oldRoot.string());
    EXPECT_EQ(root, oldRoot);
    EXPECT_FALSE(inFlight);

    // A regular file is no library either, writable or not.
    alerts.clear();
    // A path that names a regular file is refused with the same alert, its argument shortened the
    // same way.
    EXPECT_FALSE(choose((home / "plain").string()));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front().arguments, (std::vector<AppFormatArgument>{std::string("~/plain")}));

    // Outside the home folder the path is shown as it is.
    EXPECT_EQ(LibraryFolderChange::isUsableFolder(dir.path()), true);
    EXPECT_EQ(LibraryFolderChange::isUsableFolder(dir / "missing"), false);
}

TEST_F(LibraryChangeTest, TheProbeDecidesAfterTheFolderIsMadePrivate)
{
    // The probe refuses, but only after the folder has been created with owner-only rights, as the
    // checks below show.
    probe = false;
    make();
    EXPECT_FALSE(choose(newRoot.string()));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front().arguments, (std::vector<AppFormatArgument>{std::string("~/Elsewhere/Library")}));
    // The attempt leaves the folder (and its new parent) behind, owner-only.
    struct stat st {};
    ASSERT_EQ(::stat(newRoot.c_str(), &st), 0);
    // Permission bits masked with 0777 must be exactly 0700 on both the new folder and the parent
    // it created.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(newRoot.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LibraryChangeTest, TheMoveRunsOnTheMoverAndTheIndexIsReRootedOnlyAfterIt)
{
    // Two folders moved, none failed, so no alert is expected.
    report = {{"a", "b"}, {}};
    make();
    ASSERT_TRUE(choose(newRoot.string()));
    EXPECT_EQ(root, newRoot) << "new sessions go to the new root at once";
    EXPECT_TRUE(inFlight);
    // Right after acceptance only the mover holds a task.
    EXPECT_EQ(main.pending() + worker.pending(), 0);
    EXPECT_EQ(mover.pending(), 1);
    EXPECT_TRUE(moves.empty());

    mover.runUntilIdle();
    EXPECT_EQ(moves.size(), 1u);
    // After the mover runs, the migration has happened and its report is posted to main, but the
    // index still points at the old root.
    EXPECT_EQ(index->root(), oldRoot);
    main.runUntilIdle();
    // Main only forwards the re-root to the worker.
    EXPECT_EQ(index->root(), oldRoot) << "re-rooted on the worker";
    worker.runUntilIdle();
    EXPECT_EQ(index->root(), newRoot);
    // The re-root posted refreshRecent's completion to main, and the flag is cleared only when
    // that completion runs.
    EXPECT_TRUE(inFlight) << "until the recent rows are refreshed";
    main.runUntilIdle();
    EXPECT_FALSE(inFlight);
    EXPECT_EQ(events, (std::vector<std::string>{"refreshRecent"}));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(LibraryChangeTest, TheLogLineThenTheRecentRowsThenTheFlagThenTheFailureAlert)
{
    // Four moved and three failed: the summary line counts both, and the alert lists only the
    // failures.
    report = {{"a", "b", "c", "d"}, {"x", "y", "z"}};
    test::LogCapture log;
    make();
    ASSERT_TRUE(choose(newRoot.string()));
    finishMove();
    EXPECT_TRUE(log.contains("library: root change " + oldRoot.string() + " -> " + newRoot.string() +
                             ", moved=4 failed=3"));
    // Fixed order: the recent rows are refreshed, then the flag is cleared, then the failure alert
    // shows (its event says "settled").
    EXPECT_EQ(events, (std::vector<std::string>{"refreshRecent", "alert alert.libraryMigration.title settled"}));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front(), (LibraryAlert{"alert.libraryMigration.title", "alert.libraryMigration.body",
                                            {std::int64_t(3), std::string("x\ny\nz")}}));
}

TEST_F(LibraryChangeTest, TheFailureAlertCountsAllAndNamesTheFirstFive)
{
    struct Case {
        int moved;
        int failed;
        std::int64_t count;
        std::string shown;
    };
    // Every failure is counted, but at most five names are shown. For example, 8 failures give
    // count 8 with s1…s5; the moved count does not change the arguments.
    for (const auto& c : {Case{4, 3, 3, "s1\ns2\ns3"}, Case{0, 8, 8, "s1\ns2\ns3\ns4\ns5"},
                          Case{2, 5, 5, "s1\ns2\ns3\ns4\ns5"}, Case{1, 1, 1, "s1"}}) {
        SCOPED_TRACE(c.failed);
        EXPECT_EQ(LibraryFolderChange::failureArguments(names(c.failed)),
                  (std::vector<AppFormatArgument>{c.count, c.shown}));
        report = {names(c.moved, "m"), names(c.failed)};
        alerts.clear();
        root = oldRoot;
        // Resets root and disk so each case starts a fresh move from oldRoot.
        fs::remove_all(newRoot);
        make();
        ASSERT_TRUE(choose(newRoot.string()));
        finishMove();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts.front().arguments, (std::vector<AppFormatArgument>{c.count, c.shown}));
    }
}

TEST_F(LibraryChangeTest, AMoveWithoutFailuresShowsNothingAndAGoneChangeIgnoresTheReport)
{
    make();
    ASSERT_TRUE(choose(newRoot.string()));
    mover.runUntilIdle();
    // The change is destroyed after the move ran but before its report is delivered. Draining then
    // runs the posted report, which must do nothing: no refresh, no alert, no re-root.
    change.reset();
    finishMove();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(index->root(), oldRoot);
}

} // namespace

namespace {

// Closes like the Qt window: the close request goes through windowShouldClose.
class ClosingWindow final : public EditorWindow {
public:
    // Keeps the controller, so close() asks it whether closing may proceed.
    explicit ClosingWindow(TranscriptEditorWindowController& owner) : owner_(owner) {}
    void setTitle(const std::string&) override {}
    void setModified(bool) override {}
    void showCentred(int) override {}
    void bringForward() override {}
    // Only counts calls; the callback is dropped, so no unsaved-changes choice is ever answered.
    void askUnsaved(std::function<void(UnsavedChoice)>) override { ++asked; }
    void close() override
    {
        // The window closes only when windowShouldClose returns true, and the controller then
        // hears windowWillClose.
        if (owner_.windowShouldClose())
            owner_.windowWillClose();
    }
    int asked = 0;

private:
    TranscriptEditorWindowController& owner_;
};

TEST(LibraryChangeEditors, TheRegistryAsTheChangeSeesItAndAPlainClose)
{
    ManualExecutor main;
    std::map<std::string, std::shared_ptr<TranscriptEditorWindowController>> registry;
    // Two editors keyed by folder; each controller's close callback erases its own key from the
    // registry.
    for (const std::string key : {"/lib/a", "/lib/b"}) {
        auto model = std::make_shared<TranscriptEditorModel>(key, key + "/transcript.json", std::nullopt, nullptr, main);
        registry[key] = TranscriptEditorWindowController::create(
            model, nullptr, [&registry, key] { registry.erase(key); },
            [](TranscriptEditorWindowController& c) { return std::make_unique<ClosingWindow>(c); });
    }
    // Map order makes open[0] /lib/a and open[1] /lib/b.
    auto open = LibraryFolderChange::openEditorsOf(registry);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_FALSE(open[0].isDirty() || open[0].isEditingReplica());
    // The flags are set after openEditorsOf returned, so its callbacks read the models' live
    // state.
    registry["/lib/a"]->model().isDirty().set(true);
    // Any replica ID, here 3, makes isEditingReplica true.
    registry["/lib/b"]->model().editingReplicaID().set(3);
    EXPECT_TRUE(open[0].isDirty());
    EXPECT_TRUE(open[1].isEditingReplica());

    // Both flags are cleared first, so the closes below are not held back by unsaved or replica
    // state.
    registry["/lib/a"]->model().isDirty().set(false);
    registry["/lib/b"]->model().editingReplicaID().set(std::nullopt);
    // This iterates over the `open` list, not the registry, which shrinks as each controller's
    // close callback erases its key.
    for (const auto& editor : open)
        editor.close();
    EXPECT_TRUE(registry.empty()) << "each closed editor left the registry";
}

} // namespace
