// The coordinator's library change with the real migrator: seven session
// folders move to a second volume (/dev/shm), the index follows them, and
// imports and re-transcription are refused while they move and accepted after.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelApp/Menu/MenuFixtures.hpp"
#include "Support/CoordinatorFakes.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// A folder on another volume than the temporary one, or nothing.
std::optional<fs::path> secondVolume(const fs::path& first)
{
    // Both paths are stat'ed and their device IDs compared: a folder is returned only when
    // /dev/shm exists, the temporary path can be stat'ed, and the two lie on different devices.
    struct stat a {}, b {};
    if (::stat("/dev/shm", &b) != 0 || ::stat(first.c_str(), &a) != 0 || a.st_dev == b.st_dev)
        return std::nullopt;
    // The process ID in the name keeps parallel test processes apart on the shared /dev/shm. The
    // folder is only named here, not created.
    return fs::path("/dev/shm") / ("ostrel-library-" + std::to_string(::getpid()));
}

// The library sits one level below the per-process folder, so TearDown can remove that parent and
// take everything the test put on /dev/shm with it.
std::optional<fs::path> libraryOnSecondVolume(const fs::path& first)
{
    if (const auto volume = secondVolume(first))
        return *volume / "Library";
    return std::nullopt;
}

class LibraryChangeIntegration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Seven sessions, session-1 to session-7, are created in the old root, each with a
        // source.m4a of distinct content ("audio 1" … "audio 7").
        for (int i = 1; i <= 7; ++i) {
            const auto folder = test::writeSession(oldRoot, {.name = "session-" + std::to_string(i),
                                                             .createdAt = test::march5(9, i)});
            std::ofstream(folder / "source.m4a") << "audio " << i;
        }
        // Acceptance is recorded in the same defaults that make() hands to the coordinator. This
        // happens before any coordinator exists, and the import expected later runs with
        // acceptance already in place.
        EULAAcceptance::recordAcceptance(defaults, std::chrono::system_clock::now());
        // Only the first file's name is logged, so importing {call.wav} appends "import call.wav"
        // to the shared log.
        around.seams.onImport = [this](const std::vector<fs::path>& files) {
            log.push_back("import " + files.front().filename().string());
        };
    }
    void TearDown() override
    {
        // The coordinator is destroyed before its library folder on /dev/shm is deleted.
        coordinator.reset();
        // Removal happens only when a second volume was found. The parent is the per-process
        // folder, not /dev/shm itself.
        if (newRoot)
            fs::remove_all(newRoot->parent_path());
    }

    // Each test supplies its own mover: a ManualExecutor for step-by-step control, or a
    // SerialQueue for a real thread.
    AppCoordinator& make(Executor& mover)
    {
        auto environment = around.environment(main, worker, clock, strings, defaults, oldRoot);
        environment.mover = &mover;
        coordinator = around.make(std::move(environment));
        return *coordinator;
    }

    void settle()
    {
        // The loop ends only after a pass in which neither executor ran anything, so work that one
        // posts to the other is drained. The mover is not run here, so a move stays pending until
        // the test runs it.
        while (worker.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }

    // Names are sorted so comparisons do not depend on the order the directory iterator yields.
    std::vector<std::string> namesIn(const fs::path& root) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempEnvironment env;
    fs::path oldRoot = env.home() / "Documents/Ostrel";
    // This is computed when the fixture is constructed and is nullopt when /dev/shm is not a
    // separate volume.
    std::optional<fs::path> newRoot = libraryOnSecondVolume(env.root());
    ManualExecutor main;
    ManualExecutor worker;
    ManualWallClock clock;
    AppStrings strings;
    InMemoryUserDefaults defaults;
    test::QuietSurroundings around;
    // These are references into the surroundings, so the coordinator and the test see one settings
    // store and one log.
    std::shared_ptr<test::FixedSettingsStore> store = around.store;
    std::vector<std::string>& log = around.log;
    std::unique_ptr<AppCoordinator> coordinator;
};

TEST_F(LibraryChangeIntegration, SevenSessionsMoveToAnotherVolumeWhileImportsAndReTranscriptionWait)
{
    if (!newRoot)
        GTEST_SKIP() << "/dev/shm is not a second volume here";
    ManualExecutor mover;
    auto& c = make(mover);
    // The index is filled from the old root, so it lists all seven sessions before the change.
    c.index().rebuild();
    // Captures log output so the move's summary line can be checked.
    test::LogCapture lines;

    store->settings.libraryFolderPath = newRoot->string();
    // Accepting the change switches the root at once and queues the move on the mover, which has
    // not run yet.
    ASSERT_TRUE(c.applyLibraryFolderChange());
    EXPECT_EQ(c.libraryRoot(), *newRoot);
    EXPECT_TRUE(c.libraryMigrationInFlight);

    // During the move: both refused, nothing sent or imported.
    c.importOrOnboard({env.root() / "call.wav"});
    // This targets a folder still in the old root; it is refused while the move is in flight.
    c.reTranscribe(oldRoot / "session-1", std::nullopt); // the menu's re-transcribe item
    // Runs main and worker only, so both refusals are handled while the move itself is still
    // queued.
    settle();
    // The log holds exactly two busy alerts and no "import" entry.
    EXPECT_EQ(log, (std::vector<std::string>{"alert settings.libraryFolder.busy.title",
                                             "alert alert.reTranscribe.title alert.reTranscribe.busy"}));
    EXPECT_TRUE(c.flow().foldersInFlight().empty());
    EXPECT_EQ(c.index().recent(10).size(), 7u) << "the index lists the old folders until the move is over";

    // The mover runs the move; settle then delivers its report, the re-root and the flag reset
    // through worker and main.
    mover.runUntilIdle();
    settle();
    EXPECT_FALSE(c.libraryMigrationInFlight);
    std::vector<std::string> expected;
    for (int i = 1; i <= 7; ++i)
        expected.push_back("session-" + std::to_string(i));
    EXPECT_EQ(namesIn(*newRoot), expected);
    EXPECT_TRUE(namesIn(oldRoot).empty());
    // The summary line names both roots with the counts, here moved=7 failed=0.
    EXPECT_TRUE(lines.contains("library: root change " + oldRoot.string() + " -> " + newRoot->string() +
                               ", moved=7 failed=0"));
    EXPECT_EQ(c.index().root(), *newRoot);
    const auto recent = c.index().recent(10);
    ASSERT_EQ(recent.size(), 7u);
    // Recent rows now point at folders under the new root, not the old one.
    EXPECT_EQ(recent.front().folder.parent_path(), *newRoot);

    // After it: both accepted.
    log.clear();
    c.importOrOnboard({env.root() / "call.wav"});
    c.reTranscribe(*newRoot / "session-3", std::nullopt);
    // Worker first, then main: the metadata read on the worker posts its result to main.
    worker.runUntilIdle(); // the session's metadata is read there
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"import call.wav"}));
    // Only session-3 is in the flow's in-flight set, so the re-transcription actually started.
    EXPECT_EQ(c.flow().foldersInFlight(), (std::set<fs::path>{*newRoot / "session-3"}));
}

// The move on a real thread beside the main executor: the flag and the root
// are touched only on main (the thread sanitizer build runs this).
TEST_F(LibraryChangeIntegration, AMoveOnItsOwnThreadReportsBackToMain)
{
    // Without a second volume the move goes to a folder on the same volume, so the threading check
    // still runs.
    const fs::path target = newRoot.value_or(env.root() / "Elsewhere/Library");
    // A serial queue with its own thread, unlike the manual executors the rest of the test steps
    // by hand.
    SerialQueue mover("ostrel.test.library-move");
    auto& c = make(mover);
    store->settings.libraryFolderPath = target.string();
    ASSERT_TRUE(c.applyLibraryFolderChange());
    // Wait for the move's report to reach main without sleeping: a sync
    // behind the move on its queue.
    mover.sync([] {});
    settle();
    EXPECT_FALSE(c.libraryMigrationInFlight);
    EXPECT_EQ(namesIn(target).size(), 7u);
    EXPECT_EQ(c.index().root(), target);
    // TearDown cleans up only when newRoot is set, so the same-volume fallback target is removed
    // here.
    if (!newRoot)
        fs::remove_all(target);
}

} // namespace
