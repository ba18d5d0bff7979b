// The coordinator's start-up goal beside what it keeps off the calling thread,
// measured in the same run over a library of 1,000 sessions:
//   init + start with fakes, < 5 ms on the calling thread, no scan there
//     (the posted work is dropped unrun; teardown is inside the figure);
//   for comparison, the library scan the start posts to the worker.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/CoordinatorFakes.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// A library of 1,000 session folders, written once.
const fs::path& thousandSessions()
{
    static test::TempDir dir;
    static const bool written = [] {
        for (int i = 0; i < 1000; ++i) {
            auto meta = test::pendingMeta();
            meta.id = "S" + std::to_string(i);
            const fs::path folder = dir / ("Library/Session " + std::to_string(i));
            fs::create_directories(folder);
            SessionMetaFile::write(folder, meta);
        }
        return true;
    }();
    (void)written;
    static const fs::path root = dir / "Library";
    return root;
}

void InitAndStartThousandSessions(benchmark::State& state)
{
    const fs::path root = thousandSessions();
    const AppStrings strings = AppStrings::loadBundled("en");
    ManualWallClock clock;
    bool scannedOnCaller = false;
    for (auto _ : state) {
        ManualExecutor main;
        ManualExecutor worker;
        InMemoryUserDefaults defaults;
        test::QuietSurroundings around;
        const auto coordinator = around.make(around.environment(main, worker, clock, strings, defaults, root));
        coordinator->start();
        scannedOnCaller |= !coordinator->index().recent(1).empty();
    }
    if (scannedOnCaller)
        state.SkipWithError("the library was scanned on the calling thread");
    state.counters["goal_ms"] = 5;
}
BENCHMARK(InitAndStartThousandSessions)->Unit(benchmark::kMillisecond);

void ComparisonLibraryScanThousandSessions(benchmark::State& state)
{
    LibraryIndex index(thousandSessions());
    for (auto _ : state) {
        index.rebuild();
        benchmark::DoNotOptimize(index.recent(1));
    }
}
BENCHMARK(ComparisonLibraryScanThousandSessions)->Unit(benchmark::kMillisecond);

} // namespace
