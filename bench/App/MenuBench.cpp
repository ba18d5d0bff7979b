// The status menu's timing goals, each beside a floor measured in the same run:
//   the menu build with 10 recent rows in "ru" (20 model-presence tests) < 2 ms
//     (floor: the 20 presence tests alone);
//   refreshRecent of 10 sessions, read and assigned, < 5 ms
//     (floor: reading the 10 meta.json files alone).
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/RecentSessionsRefresher.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Ten finished sessions and a Whisper pack, written once.
struct Library {
    // Declared first so `root` and `models`, which are built from it, see a made directory.
    test::TempDir dir;
    fs::path root = dir / "library";
    fs::path models = dir / "models";
    std::vector<fs::path> folders;

    Library()
    {
        for (int i = 0; i < 10; ++i) {
            SessionMeta meta;
            meta.id = "s" + std::to_string(i);
            // Each session starts an hour after the previous one (i * 3600 s).
            meta.createdAt = std::chrono::system_clock::from_time_t(1'709'596'800 + i * 3600);
            meta.durationSeconds = 600 + i;
            meta.language = "ru";
            meta.source.appId = "us.zoom.xos";
            // 64 characters, the length of a SHA-256 in hex.
            meta.source.sha256 = std::string(64, 'a');
            meta.audio.format = "m4a";
            meta.transcript.status = SessionMeta::Transcript::Status::ready;
            meta.transcript.speakersCount = 2;
            // The hour in the name runs with i: i = 0 gives "05.03.2024-10.00-call", i = 9
            // "05.03.2024-19.00-call".
            const fs::path folder = root / ("05.03.2024-1" + std::to_string(i) + ".00-call");
            fs::create_directories(folder);
            SessionMetaFile::write(folder, meta);
            folders.push_back(folder);
        }
        // Only the Whisper pack's markers are written; nothing is written for GigaAM.
        const auto pack = ModelCatalog::modelDir(EngineKind::whisper, models);
        for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
            test::writeFile(pack / marker, "x");
    }
};

Library& library()
{
    // Built on first call and kept for the rest of the run, so later benchmarks reuse the same
    // files.
    static Library instance;
    return instance;
}

void MenuBuildTenRowsRussian(benchmark::State& state)
{
    const AppStrings strings = AppStrings::loadBundled("ru");
    ManualWallClock clock;
    ManualExecutor executor;
    MenuBarController controller(strings, clock, executor);
    controller.setModelsRoot(library().models);
    std::vector<RecentRow> rows;
    for (const auto& folder : library().folders)
        rows.push_back({folder, clock.now(), "Zoom", 10, 2, false, false});
    controller.setRecent(rows);
    for (auto _ : state)
        benchmark::DoNotOptimize(controller.menuNeedsUpdate().size());
    state.counters["goal_ms"] = 2;
}
BENCHMARK(MenuBuildTenRowsRussian)->Unit(benchmark::kMillisecond);

void MenuBuildFloorPresenceTests(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            // Two tests for each of ten rows: the 20 presence tests the goal counts.
            benchmark::DoNotOptimize(ModelCatalog::isPresent(EngineKind::gigaam, library().models));
            benchmark::DoNotOptimize(ModelCatalog::isPresent(EngineKind::whisper, library().models));
        }
    }
}
BENCHMARK(MenuBuildFloorPresenceTests)->Unit(benchmark::kMillisecond);

void RefreshRecentTenSessions(benchmark::State& state)
{
    const AppStrings strings = AppStrings::loadBundled("ru");
    const auto index = std::make_shared<LibraryIndex>(library().root);
    // Rebuilt once before the loop, so only the refresh is timed.
    index->rebuild();
    ManualExecutor executor;
    std::size_t count = 0;
    RecentSessionsRefresher refresher(index, strings, executor, executor,
                                      [&](std::vector<RecentRow> rows) { count = rows.size(); });
    for (auto _ : state) {
        refresher.refreshRecent();
        // Runs the queued read and the callback inside the timed iteration; without it nothing
        // would be read.
        executor.runUntilIdle();
    }
    // Checked after the loop on the last iteration's count.
    if (count != 10)
        state.SkipWithError("not ten rows");
    state.counters["goal_ms"] = 5;
}
BENCHMARK(RefreshRecentTenSessions)->Unit(benchmark::kMillisecond);

void RefreshRecentFloorReads(benchmark::State& state)
{
    for (auto _ : state)
        for (const auto& folder : library().folders)
            benchmark::DoNotOptimize(SessionMetaFile::readBytes(folder));
}
BENCHMARK(RefreshRecentFloorReads)->Unit(benchmark::kMillisecond);

} // namespace
