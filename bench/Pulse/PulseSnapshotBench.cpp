// One process snapshot against a private daemon with 20 streams (10 record,
// 10 playback). Run under tests/Support/pulse-rig.
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include "Support/PulseRig.hpp"

#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;
using namespace ostrel::test;

static void BM_SnapshotWith20Streams(benchmark::State& state)
{
    // An empty rig folder means the benchmark is not running under the rig, so there is no private
    // daemon to query.
    if (pulseRigDir().empty()) {
        state.SkipWithError("run under tests/Support/pulse-rig");
        return;
    }
    const auto streams = startRigStreams(10, 10);
    PulseAudioSystem audio;
    // Timing starts only once the daemon reports all 10 record and 10 playback streams, so each
    // timed snapshot sees the full 20.
    waitUntil([&] { return audio.snapshot().size() == 20; });
    size_t seen = 0;
    for (auto _ : state)
        seen = audio.snapshot().size();
    // Only the last snapshot's size is kept, which shows whether streams went away during the run.
    state.counters["processes"] = static_cast<double>(seen);
}
BENCHMARK(BM_SnapshotWith20Streams)->Unit(benchmark::kMillisecond);
