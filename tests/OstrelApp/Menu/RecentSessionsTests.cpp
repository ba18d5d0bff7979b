// Recent sessions: the rows read from session folders written here, their
// titles and submenus, overlapping refreshes, and the session summaries.
#include "MenuFixtures.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/RecentSessionsRefresher.hpp"
#include "OstrelApp/SessionDateFormatter.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/HeldReads.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <deque>
#include <future>

using namespace ostrel;
using namespace std::chrono_literals;
using Status = SessionMeta::Transcript::Status;
namespace fs = std::filesystem;

namespace {

// Row titles and times are checked in UTC whatever the machine's zone.
struct UtcZone : ::testing::Environment {
    // adoptDefault takes ownership of the created zone. The environment runs before any test, so
    // every row title formats its times in UTC.
    void SetUp() override { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC")); }
};
// Kept only so the registration runs during static initialisation; gtest owns the environment
// object.
const auto* const utc = ::testing::AddGlobalTestEnvironment(new UtcZone);

// Keeps posted tasks until the test runs them, in any order.
struct HeldExecutor : Executor {
    // Tasks wait here in posting order, and the test picks which one to run by index.
    std::deque<Task> tasks;
    void post(Task task) override { tasks.push_back(std::move(task)); }
    // The delay is ignored: the task is queued like any other and an empty handle is returned.
    TaskHandle postAfter(std::chrono::nanoseconds, Task task) override
    {
        post(std::move(task));
        return {};
    }
    // Runs inline, and isCurrent claims the calling thread, so synchronous work never waits on
    // held tasks.
    void sync(Task task) override { task(); }
    bool isCurrent() const override { return true; }
    void run(std::size_t i)
    {
        // The task is moved out and erased before it runs, so a task that posts more does not
        // disturb the deque mid-call; at() throws on a bad index.
        auto task = std::move(tasks.at(i));
        tasks.erase(tasks.begin() + std::ptrdiff_t(i));
        task();
    }
};

class RecentSessions : public ::testing::Test {
protected:
    // Passes the same manual executor as both main and worker queue, so runUntilIdle performs the
    // read and the delivery before returning. The refresher is destroyed only after its result has
    // landed in rows.
    std::vector<RecentRow> refresh()
    {
        std::vector<RecentRow> rows;
        RecentSessionsRefresher refresher(indexHandle, strings, executor, executor,
                                          [&](std::vector<RecentRow> r) { rows = std::move(r); });
        refresher.refreshRecent();
        executor.runUntilIdle();
        return rows;
    }

    test::TempEnvironment env;
    fs::path library = env.root() / "library";
    fs::path models = env.root() / "models";
    // The refresher is handed this shared handle, while the tests change the same index through
    // the reference below.
    std::shared_ptr<LibraryIndex> indexHandle = std::make_shared<LibraryIndex>(library);
    LibraryIndex& index = *indexHandle;
    AppStrings strings = test::bundledAppStrings();
    // The clock stands at 16:00 on the fixture's day, later than every session time used here.
    ManualWallClock clock{test::march5(16, 0)};
    ManualExecutor executor;
    // Built after strings, clock and executor, which come before it in declaration order.
    MenuBarController controller{strings, clock, executor};
};

TEST_F(RecentSessions, RowsFromMetadataNewestFirst)
{
    using test::march5;
    test::writeSession(library,
                       {.name = "05.03.2024-14.30-call",
                        .createdAt = march5(14, 30),
                        .kind = SessionKind::recorded,
                        .appId = "us.zoom.xos",
                        .durationSeconds = 59,
                        .status = Status::ready,
                        .speakers = 2,
                        .viewed = true});
    test::writeSession(library,
                       {.name = "05.03.2024-15.00-dropped-talk",
                        .createdAt = march5(15, 0),
                        .kind = SessionKind::dropped,
                        .durationSeconds = 120,
                        .status = Status::pending,
                        .speakers = 3,
                        .viewed = false});
    test::writeSession(library,
                       {.name = "05.03.2024-13.00-call",
                        .createdAt = march5(13, 0),
                        .kind = SessionKind::recorded,
                        .appId = "com.unknown.app",
                        .durationSeconds = 60,
                        .status = Status::failed,
                        .viewed = false});
    // Rebuilding reads the three folders back into the index before the rows are taken from it.
    index.rebuild();
    const auto rows = refresh();
    ASSERT_EQ(rows.size(), 3u);
    // Rows come newest first by creation time: 15:00, 14:30, then 13:00. The dropped kind is
    // labelled Import.
    EXPECT_EQ(rows[0].folder.filename(), "05.03.2024-15.00-dropped-talk");
    EXPECT_EQ(rows[0].kind, "Import");
    // Minutes are whole and truncated: 120 s gives 2, 59 s gives 0 and 60 s gives 1.
    EXPECT_EQ(rows[0].durationMinutes, 2);
    EXPECT_TRUE(rows[0].pending);
    EXPECT_EQ(rows[1].kind, "Zoom");
    EXPECT_EQ(rows[1].durationMinutes, 0) << "59 seconds";
    EXPECT_EQ(rows[1].speakers, 2);
    EXPECT_TRUE(rows[1].viewed);
    EXPECT_FALSE(rows[1].pending);
    EXPECT_EQ(rows[2].kind, "Call") << "an unknown application falls back to the kind label";
    EXPECT_EQ(rows[2].durationMinutes, 1) << "60 seconds";
    EXPECT_FALSE(rows[2].pending) << "failed is not pending";

    controller.setLanguage("en");
    controller.setRecent(rows);
    const auto menu = controller.menuNeedsUpdate();
    std::vector<std::string> titles;
    for (const auto& item : menu)
        if (item.action == MenuAction::openTranscriptItem)
            titles.push_back(item.title);
    // An unviewed row starts with a bullet and a viewed one with two spaces. A pending row ends
    // with its state, a ready one with its speaker count, and a failed one with the failure.
    EXPECT_EQ(titles,
              (std::vector<std::string>{"\u2022 05.03.2024 15:00 - Import - 2 min - transcribing",
                                        "  05.03.2024 14:30 - Zoom - 0 min, 2 speakers",
                                        "\u2022 05.03.2024 13:00 - Call - 1 min - transcription failed"}));
}

TEST_F(RecentSessions, PendingBeatsSpeakersAndNegativeDurationsAreZero)
{
    // Fields in order are folder, time, kind label, minutes, speakers, viewed and pending. This
    // row is unviewed and pending, and the title leaves out its four speakers.
    RecentRow row{"/l/s", test::march5(9, 5), "Zoom", 3, 4, false, true};
    const SessionDateFormatter dates("dd.MM.yyyy HH:mm");
    EXPECT_EQ(controller.recentRowTitle(row, dates), "\u2022 05.03.2024 09:05 - Zoom - 3 min - transcribing");
    row.pending = false;
    row.speakers = 1;
    // Once the row is not pending the speakers show, with the singular for one.
    EXPECT_EQ(controller.recentRowTitle(row, dates), "\u2022 05.03.2024 09:05 - Zoom - 3 min, 1 speaker");
    // Negative seconds clamp to zero, and 119 s truncates to one minute.
    EXPECT_EQ(SessionSummary::wholeMinutes(-30), 0);
    EXPECT_EQ(SessionSummary::wholeMinutes(119), 1);
}

// A row never says "transcribing" of a session nothing transcribes: a pending
// one says what this run does with it (asked at each build), a failed one
// whether it was cancelled or failed, in both languages.
TEST_F(RecentSessions, ARowSaysWhatBecameOfItsTranscript)
{
    struct Row {
        Status status;
        std::optional<std::string> error;
        SessionWork work;
        const char* en;
        const char* ru;
    };
    const Row rows[] = {
        {Status::pending, std::nullopt, SessionWork::transcribing, " - transcribing", " - расшифровывается"},
        {Status::pending, std::nullopt, SessionWork::waitingForService, " - waits for the transcription service",
         " - ждёт службу расшифровки"},
        {Status::pending, std::nullopt, SessionWork::none, " - waits for the next start", " - ждёт следующего запуска"},
        {Status::failed, "transcription.cancelled", SessionWork::none, " - transcription cancelled",
         " - расшифровка отменена"},
        {Status::failed, "installation.damaged", SessionWork::none, " - transcription failed",
         " - расшифровка не удалась"},
        {Status::failed, "service.crashed", SessionWork::none, " - stopped the transcription service",
         " - остановил службу расшифровки"},
        {Status::ready, std::nullopt, SessionWork::none, ", 2 speakers", ", 2 собеседника"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.en));
        // Each table row rewrites the same folder, so the index holds a single session whose
        // status and error change from row to row.
        const fs::path folder = test::writeSession(library, {.name = "05.03.2024-14.30-dropped-Talk",
                                                             .createdAt = test::march5(14, 30),
                                                             .kind = SessionKind::dropped,
                                                             .status = row.status,
                                                             .speakers = 2});
        // The error is set after writing because SessionSpec has no field for it; nullopt clears
        // the previous row's error.
        SessionMetaFile::update(folder, [&](SessionMeta& meta) { meta.transcript.error = row.error; });
        index.rebuild();
        for (const char* language : {"en", "ru"}) {
            strings.setLanguage(language);
            // Built after strings changes language. Its sessionWork hook is asked about the one
            // folder and answers with the row's work.
            MenuBarController menu{strings, clock, executor};
            menu.sessionWork = [&](const fs::path& asked) {
                EXPECT_EQ(asked, folder);
                return row.work;
            };
            menu.setRecent(refresh());
            std::string title;
            for (const auto& item : menu.menuNeedsUpdate())
                if (item.action == MenuAction::openTranscriptItem)
                    title = item.title;
            const std::string end = language == std::string("en") ? row.en : row.ru;
            // Only the title's ending is compared, since the date and kind before it are the same
            // in every row.
            EXPECT_TRUE(title.ends_with(end)) << language << ": " << title;
        }
        // Resets the shared strings so the next row starts from English.
        strings.setLanguage("en");
    }
}

TEST_F(RecentSessions, OversizedMetaAddedAfterARebuildIsListedWithDefaults)
{
    test::writeSession(library,
                       {.name = "05.03.2024-10.00-call",
                        .createdAt = test::march5(10, 0),
                        .kind = SessionKind::recorded,
                        .appId = "us.zoom.xos",
                        .durationSeconds = 600,
                        .status = Status::ready,
                        .speakers = 2,
                        .viewed = true});
    index.rebuild();
    // This folder is added to the index directly after the rebuild. Its meta.json is made only of
    // spaces and is too large to be read as metadata, as the defaults below show.
    const fs::path big = library / "05.03.2024-11.00-dropped-big";
    fs::create_directories(big);
    test::writeFile(big / "meta.json", std::string(1'048'577, ' '));
    // Folder, hash, creation time and kind come from the index entry, which is all the row has to
    // go on.
    index.add({big, std::string(64, 'c'), test::march5(11, 0), SessionKind::dropped});
    const auto rows = refresh();
    ASSERT_EQ(rows.size(), 2u);
    // Only the index's time and kind survive: Import, zero minutes, no speakers, unviewed and
    // pending.
    EXPECT_EQ(rows[0], (RecentRow{big, test::march5(11, 0), "Import", 0, std::nullopt, false, true}));
    // The earlier, readable session keeps its 600 s as 10 minutes.
    EXPECT_EQ(rows[1].durationMinutes, 10);
}

TEST_F(RecentSessions, TenNewestOnly)
{
    // Twelve sessions, at hours 0 to 11.
    for (int i = 0; i < 12; ++i)
        test::writeSession(library, {.name = "s" + std::to_string(i), .createdAt = test::march5(i, 0)});
    index.rebuild();
    const auto rows = refresh();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front().folder.filename(), "s11");
    // Only the ten newest, s11 down to s2, are kept; s1 and s0 fall off.
    EXPECT_EQ(rows.back().folder.filename(), "s2");
}

TEST_F(RecentSessions, TheRefreshStartedLastWins)
{
    test::writeSession(library, {.name = "old", .createdAt = test::march5(8, 0)});
    index.rebuild();
    // The refresher's reads go to this held worker, while deliveries still go to the manual main
    // executor.
    HeldExecutor worker;
    std::vector<std::vector<RecentRow>> assigned;
    RecentSessionsRefresher refresher(indexHandle, strings, executor, worker,
                                      [&](std::vector<RecentRow> rows) { assigned.push_back(std::move(rows)); });
    refresher.refreshRecent(); // reads the index when its worker task runs
    test::writeSession(library, {.name = "new", .createdAt = test::march5(9, 0)});
    // The second refresh is queued after this add, so it sees both sessions.
    index.add({library / "new", "x", test::march5(9, 0), SessionKind::recorded});
    refresher.refreshRecent();
    ASSERT_EQ(worker.tasks.size(), 2u);

    // The later refresh finishes first; the earlier one, finishing after, is
    // dropped.
    worker.run(1);
    // Delivers the later refresh's two rows on the main queue.
    executor.runUntilIdle();
    // The earlier refresh runs only now, and its result is discarded, so assigned keeps one entry.
    worker.run(0);
    executor.runUntilIdle();
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(assigned[0].size(), 2u);

    // In order, both are assigned and the later one stays.
    refresher.refreshRecent();
    refresher.refreshRecent();
    // After the first run(0) the remaining task shifts to index 0, so both runs take the front
    // task.
    worker.run(0);
    executor.runUntilIdle();
    worker.run(0);
    executor.runUntilIdle();
    // One from the out-of-order pair plus the two delivered in order.
    EXPECT_EQ(assigned.size(), 3u);
}

TEST_F(RecentSessions, ResultsAfterTheRefresherIsGoneAreDropped)
{
    HeldExecutor worker;
    int assigned = 0;
    {
        // The refresher goes out of scope while its read still sits in the worker.
        RecentSessionsRefresher refresher(indexHandle, strings, executor, worker, [&](auto) { assigned++; });
        refresher.refreshRecent();
    }
    // The held task still runs after the refresher is gone, and the test expects nothing to be
    // delivered.
    worker.run(0);
    executor.runUntilIdle();
    EXPECT_EQ(assigned, 0);
}

TEST_F(RecentSessions, RefreshOnARealWorkerThread)
{
    for (int i = 0; i < 3; ++i)
        test::writeSession(library, {.name = "t" + std::to_string(i), .createdAt = test::march5(i, 0)});
    index.rebuild();
    // A real serial queue, so the reads run on a thread other than the test's.
    SerialQueue worker("test.recent");
    std::vector<RecentRow> rows;
    RecentSessionsRefresher refresher(indexHandle, strings, executor, worker, [&](auto r) { rows = std::move(r); });
    // Five overlapping refreshes. Only the last one started may deliver, and all of them see the
    // same three sessions.
    for (int i = 0; i < 5; ++i)
        refresher.refreshRecent();
    // An empty sync waits behind the queued reads, after which the main queue's deliveries are
    // drained.
    worker.sync([] {});
    executor.runUntilIdle();
    EXPECT_EQ(rows.size(), 3u);
}

// A slow library: the rows' meta.json reads wait on the worker while the
// main queue keeps running; the rows arrive once the reads go on.
TEST_F(RecentSessions, RowsAreReadOnTheWorkerWhileTheMainQueueRuns)
{
    test::writeSession(library, {.name = "s", .createdAt = test::march5(9, 0)});
    index.rebuild();
    // Blocks meta.json reads until opened and counts any that happen on the main executor.
    test::HeldReads disk(executor);
    SerialQueue worker("test.recent.held");
    // Declared after worker so it is destroyed first, releasing any held read before the serial
    // queue shuts down.
    test::HeldReads::OpenAtExit letGo{disk};
    std::vector<RecentRow> rows;
    RecentSessionsRefresher refresher(indexHandle, strings, executor, worker,
                                      [&](std::vector<RecentRow> r) { rows = std::move(r); }, disk.metaReader());
    refresher.refreshRecent();
    // Waits until the worker is blocked inside a held read.
    disk.awaitHeld();
    bool answered = false;
    // The main executor still runs posted work while the worker is blocked, and no rows have
    // arrived yet.
    executor.post([&] { answered = true; });
    executor.runUntilIdle();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(rows.empty());
    // Releasing the reads lets the worker finish; the sync then waits for it before the delivery
    // is drained.
    disk.open();
    worker.sync([] {});
    executor.runUntilIdle();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].folder.filename(), "s");
    // No meta.json read ran on the main executor.
    EXPECT_EQ(disk.readsOnMain(), 0);
}

TEST_F(RecentSessions, SubmenuByLanguage)
{
    const fs::path folder = library / "s";
    // Points the controller at an empty models directory, so no pack is installed yet.
    controller.setModelsRoot(models);
    controller.setLanguage("en");
    auto items = controller.recentSubmenu(folder);
    std::vector<std::string> actions;
    for (const auto& item : items)
        actions.push_back(item.kind == MenuItemSpec::Kind::separator ? "---" : std::string(menuActionSelector(*item.action)));
    EXPECT_EQ(actions,
              (std::vector<std::string>{"openTranscriptItem:", "openTranscriptExternalItem:", "copyTranscript:",
                                        "revealSession:", "---", "reTranscribeItem:"}));
    EXPECT_EQ(items[3].title, "Show in File Manager");
    for (const auto& item : items) {
        EXPECT_FALSE(item.icon);
        if (item.kind == MenuItemSpec::Kind::item) {
            // Every real item carries the session folder as its payload, and none has an icon.
            EXPECT_EQ(item.payload, MenuPayload(folder));
        }
    }
    // With language auto, the last item stays the single reTranscribeItem.
    controller.setLanguage("auto");
    EXPECT_EQ(controller.recentSubmenu(folder).back().action, MenuAction::reTranscribeItem);

    controller.setLanguage("ru");
    // With ru, the last item becomes a submenu with no action and one child per engine.
    auto engines = controller.recentSubmenu(folder).back();
    EXPECT_FALSE(engines.action);
    ASSERT_EQ(engines.children.size(), 2u);
    EXPECT_EQ(engines.children[0].title, "GigaAM (not installed)");
    EXPECT_EQ(engines.children[1].title, "Whisper (not installed)");

    // Presence follows the look taken when packs come or go.
    test::writeModelPack(models, EngineKind::whisper);
    // Pack presence is read again only on this call, so the submenu reflects the disk as of the
    // last refresh.
    controller.refreshModelPacks();
    engines = controller.recentSubmenu(folder).back();
    // Each payload names the folder, the engine and whether its pack is installed. The installed
    // whisper child gets a plain title and the reTranscribeEngineItem action.
    EXPECT_EQ(engines.children[0].payload, MenuPayload(ReTranscribeChoice{folder, "gigaam", false}));
    EXPECT_EQ(engines.children[1].payload, MenuPayload(ReTranscribeChoice{folder, "whisper", true}));
    EXPECT_EQ(engines.children[1].title, "Whisper");
    EXPECT_EQ(engines.children[1].action, MenuAction::reTranscribeEngineItem);
}

TEST(ShortTitle, Table)
{
    // Each pair is a folder name and the short title expected for it.
    const std::pair<const char*, const char*> rows[] = {
        {"09.06.2025-14.30-recorded", "14:30"},
        {"09.06.2025-14.30-dropped-Interview_1", "Interview_1"},
        {"09.06.2025-14.30-dropped-a-b", "a-b"},
        {"09.06.2025-14.30-call-2", "2"},
        {"a.b-c", "c"},
        {"a.b", "a.b"},
        {"x-y-z-1430", "14:30"},
        {"x-y-z-1430-e", "14:30"},
        {"x-y-z-143", "x-y-z-143"},
        {"a-b-c-d-e-f-g", "f-g"},
        {"a-b-c-d-e-", ""},
        {"plain", "plain"},
        {"", ""},
        {"/lib/09.06.2025-14.30-recorded/", "14:30"},
        {"/lib/09.06.2025-14.30-recorded", "14:30"},
    };
    // Date-time-recorded names give the time as HH:MM, and dropped names give what follows
    // dropped-. Names with no hyphen come back unchanged, and a trailing slash or leading
    // directories make no difference.
    for (const auto& [name, expected] : rows)
        EXPECT_EQ(SessionSummary::shortTitle(name), expected) << name;
}

TEST_F(RecentSessions, SessionInfo)
{
    const auto folder = test::writeSession(library,
                                           {.name = "s",
                                            .createdAt = test::march5(14, 30),
                                            .kind = SessionKind::recorded,
                                            .appId = "us.zoom.xos",
                                            .durationSeconds = 150,
                                            .status = Status::ready,
                                            .speakers = 3});
    // 150 s reads as 2 minutes, and the time is the creation time's HH:MM.
    EXPECT_EQ(SessionSummary::readSessionInfo(folder, strings),
              (SessionSummary::SessionInfo{"Zoom", "14:30", "2 minutes", 3}));
    const auto imported = test::writeSession(library,
                                             {.name = "i",
                                              .createdAt = test::march5(9, 5),
                                              .kind = SessionKind::dropped,
                                              .durationSeconds = 60,
                                              .status = Status::pending});
    // An import of 60 s gives the singular "1 minute", and with no speaker count it gives 0
    // speakers.
    EXPECT_EQ(SessionSummary::readSessionInfo(imported, strings),
              (SessionSummary::SessionInfo{"Import", "09:05", "1 minute", 0}));
    const fs::path bare = library / "bare";
    fs::create_directories(bare);
    test::writeFile(bare / "meta.json", "{not json");
    // Unparsable metadata falls back to the lower-case kind "call" with an empty time and
    // duration; a missing folder gives the same kind.
    EXPECT_EQ(SessionSummary::readSessionInfo(bare, strings), (SessionSummary::SessionInfo{"call", "", "", 0}));
    EXPECT_EQ(SessionSummary::readSessionInfo(library / "missing", strings).kind, "call");
}

TEST_F(RecentSessions, SessionSourcePrefersTheLocalFile)
{
    const fs::path external = env.root() / "outside.mp3";
    test::writeFile(external, "audio");
    const auto folder = test::writeSession(library,
                                           {.name = "s",
                                            .createdAt = test::march5(1, 0),
                                            .kind = SessionKind::dropped,
                                            .durationSeconds = 0,
                                            .status = Status::pending,
                                            .viewed = false,
                                            .externalPath = external.string()});
    const auto meta = SessionSummary::readMeta(folder);
    ASSERT_TRUE(meta);
    // Without a local source.m4a, the external path from the meta is the source.
    EXPECT_EQ(SessionSummary::sessionSource(folder, meta), external);
    test::writeFile(folder / "source.m4a", "audio");
    // Once source.m4a exists in the folder it wins, even when no meta is given at all.
    EXPECT_EQ(SessionSummary::sessionSource(folder, meta), folder / "source.m4a");
    EXPECT_EQ(SessionSummary::sessionSource(folder, std::nullopt), folder / "source.m4a");

    fs::remove(folder / "source.m4a");
    fs::remove(external);
    EXPECT_FALSE(SessionSummary::sessionSource(folder, meta)) << "a missing external file gives nothing";
    fs::create_directories(external);
    EXPECT_FALSE(SessionSummary::sessionSource(folder, meta)) << "a folder is no audio file";
    // A missing folder with no meta yields nothing.
    EXPECT_FALSE(SessionSummary::sessionSource(library / "missing", std::nullopt));
}

} // namespace
