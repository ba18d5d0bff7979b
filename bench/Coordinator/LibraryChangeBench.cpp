// The main thread stays responsive while a library moves: a 10 ms heartbeat on
// the main executor while 1,000 session folders move (to /dev/shm when that is
// another volume, so every folder is copied; else a rename on one volume).
// Reported in the same run: the heartbeat's worst lateness during the move,
// the goal (50 ms), and the worst lateness of the same heartbeat with nothing
// moving for as long.
#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/CoordinatorFakes.hpp"
#include "Support/Heartbeat.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace ostrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Writes 1,000 session folders, each with a meta file and a 16 KiB audio file, so a move across
// volumes copies about 16 MB of audio on top of the meta files.
void writeLibrary(const fs::path& root)
{
    const std::string audio(16 * 1024, 'a');
    for (int i = 0; i < 1000; ++i) {
        auto meta = test::pendingMeta();
        meta.id = "S" + std::to_string(i);
        const fs::path folder = root / ("Session " + std::to_string(i));
        fs::create_directories(folder);
        SessionMetaFile::write(folder, meta);
        std::ofstream(folder / "source.m4a") << audio;
    }
}

// Uses /dev/shm only when both stat calls succeed and the device numbers differ, so the move there
// must copy every folder; the folder name carries the process id. Otherwise the destination is a
// folder inside the temp dir, on the same volume.
fs::path destinationBeside(const fs::path& temp)
{
    struct stat a {}, b {};
    if (::stat("/dev/shm", &b) == 0 && ::stat(temp.c_str(), &a) == 0 && a.st_dev != b.st_dev)
        return fs::path("/dev/shm") / ("ostrel-bench-library-" + std::to_string(::getpid()));
    return temp / "elsewhere";
}

using test::Heartbeat;

void HeartbeatWhileThousandSessionsMove(benchmark::State& state)
{
    // The two lateness figures are maxima over all three iterations, while moveMs keeps only the
    // last iteration's duration.
    double worstMoving = 0, worstIdle = 0, moveMs = 0;
    for (auto _ : state) {
        // Setup runs with timing paused; only the change request and the wait for the move are
        // timed.
        state.PauseTiming();
        test::TempDir dir;
        const fs::path oldRoot = dir / "Library";
        const fs::path newRoot = destinationBeside(dir.path()) / "Library";
        writeLibrary(oldRoot);
        SerialQueue main("bench.library.main");
        SerialQueue worker("bench.library.worker");
        SerialQueue mover("bench.library.move");
        test::FixedSettingsStore store;
        auto index = std::make_shared<LibraryIndex>(oldRoot);
        fs::path root = oldRoot;
        bool inFlight = false;
        // Atomic because the migrate callback writes it and the benchmark thread reads it after
        // the wait.
        std::atomic<std::size_t> moved = 0;
        std::optional<LibraryFolderChange> change;
        // The change is built on the main queue, the same queue that destroys it after the
        // measurement.
        main.sync([&] {
            change.emplace(LibraryFolderChange::Dependencies{
                .main = main,
                .worker = worker,
                .mover = mover,
                .store = store,
                .index = index,
                .home = dir.path(),
                .defaultLibraryRoot = oldRoot,
                .libraryRoot = [&root] { return root; },
                .setLibraryRoot = [&root](const fs::path& r) { root = r; },
                .migrationInFlight = inFlight,
                .batchUnfinished = [] { return false; },
                .activityStatus = [] { return AppStatus::idle(); },
                .refreshRecent = [](std::function<void()> done) { done(); },
                .presentAlert = [](const LibraryAlert&) {},
                .migrate =
                    [&moved](const fs::path& from, const fs::path& to) {
                        // The callback wraps the migrator only to record how many folders the
                        // report lists as moved; that count is checked against 1000 afterwards.
                        auto report = LibraryMigrator::migrate(from, to);
                        moved = report.moved.size();
                        return report;
                    },
            });
        });
        state.ResumeTiming();

        Heartbeat moving(main);
        const auto began = Clock::now();
        main.sync([&] {
            // The heartbeat starts in the same main-queue turn as the change request, so its
            // lateness covers the move from its first moment.
            moving.start();
            store.settings.libraryFolderPath = newRoot.string();
            if (!change->applyLibraryFolderChange())
                state.SkipWithError("the change was refused");
        });
        // inFlight is read on the main queue, where the change object lives, and polled every 5 ms
        // until the move is done.
        while (runSync(main, [&] { return inFlight; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto took = Clock::now() - began;
        moving.stop();

        state.PauseTiming();
        if (moved != 1000)
            state.SkipWithError("not every folder moved");
        // The same heartbeat with nothing moving, for as long.
        Heartbeat idle(main);
        main.sync([&] { idle.start(); });
        // The idle heartbeat runs for exactly as long as the move took, so both worst-lateness
        // figures cover equal spans.
        std::this_thread::sleep_for(took);
        idle.stop();
        worstMoving = std::max(worstMoving, moving.worstLateMs());
        worstIdle = std::max(worstIdle, idle.worstLateMs());
        moveMs = std::chrono::duration<double, std::milli>(took).count();
        // Destroyed on main, where it was created, before the queues it refers to go out of scope.
        main.sync([&] { change.reset(); });
        // Removes the destination's parent: either the per-process /dev/shm folder or the temp
        // dir's "elsewhere" folder.
        fs::remove_all(newRoot.parent_path());
        state.ResumeTiming();
    }
    state.counters["heartbeat_worst_late_ms"] = worstMoving;
    state.counters["goal_ms"] = 50;
    state.counters["idle_heartbeat_worst_late_ms"] = worstIdle;
    state.counters["move_ms"] = moveMs;
    // Checked once, after all iterations, against the worst lateness over them.
    if (worstMoving > 50)
        state.SkipWithError("the main executor was late by more than 50 ms during the move");
}
// Real time is used because the figure depends on sleeps and waits across threads.
BENCHMARK(HeartbeatWhileThousandSessionsMove)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
