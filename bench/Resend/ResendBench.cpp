// The resumption pass's goal beside a comparison, measured in the same run
// over a library of 1,000 sessions that are not pending (nothing is sent):
//   the whole pass, its walk on the same manual executor as main, < 200 ms;
//   for comparison, the library index's scan of the same folders.
#include "OstrelApp/SessionResender.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

const fs::path& library()
{
    static test::TempDir dir;
    static const bool written = [] {
        for (int i = 0; i < 1000; ++i) {
            auto meta = test::pendingMeta();
            meta.id = "S" + std::to_string(i);
            meta.transcript.status = i % 2 ? SessionMeta::Transcript::Status::ready
                                           : SessionMeta::Transcript::Status::failed;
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

void ResumptionPassThousandNonPendingSessions(benchmark::State& state)
{
    const fs::path root = library();
    int sent = 0;
    for (auto _ : state) {
        ManualExecutor main;
        SessionResender resender(SessionResender::Dependencies{
            .main = main,
            .worker = main,
            .libraryRoot = [&] { return root; },
            .runTranscription = [&](auto&&...) { ++sent; },
        });
        bool over = false;
        resender.resumeInterruptedSessions([&] { over = true; });
        main.runUntilIdle();
        if (!over)
            state.SkipWithError("the pass did not end");
    }
    if (sent != 0)
        state.SkipWithError("a session that is not pending was sent");
    state.counters["goal_ms"] = 200;
}
BENCHMARK(ResumptionPassThousandNonPendingSessions)->Unit(benchmark::kMillisecond);

void ComparisonLibraryScanThousandSessions(benchmark::State& state)
{
    LibraryIndex index(library());
    for (auto _ : state) {
        index.rebuild();
        benchmark::DoNotOptimize(index.recent(1));
    }
}
BENCHMARK(ComparisonLibraryScanThousandSessions)->Unit(benchmark::kMillisecond);

} // namespace
