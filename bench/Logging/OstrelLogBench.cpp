// What one log call costs its caller, and how many lines a second the writer
// thread puts into the file.
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

const std::string message = "pipeline: transcribed chunk 12 of 40 (whisper, 30.0 s audio)";

void BM_LogCallerCost(benchmark::State& state)
{
    test::TempDir dir;
    OstrelLog log(dir.path(), 1'000'000, 2);
    int64_t n = 0;
    for (auto _ : state) {
        log.log(message);
        if (++n % 8192 == 0) { // keep inside the queue bound: measure the call, not the drop path
            state.PauseTiming();
            log.sync();
            state.ResumeTiming();
        }
    }
    log.sync();
    state.counters["dropped"] = double(log.droppedLines());
}
BENCHMARK(BM_LogCallerCost);

void BM_WriterThroughput(benchmark::State& state)
{
    test::TempDir dir;
    OstrelLog log(dir.path(), 1'000'000, 2);
    constexpr int lines = 50'000;
    for (auto _ : state) {
        for (int i = 0; i < lines; ++i)
            log.log(message);
        log.sync();
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["dropped"] = double(log.droppedLines());
}
BENCHMARK(BM_WriterThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
