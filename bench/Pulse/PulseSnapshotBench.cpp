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
    if (pulseRigDir().empty()) {
        state.SkipWithError("run under tests/Support/pulse-rig");
        return;
    }
    std::vector<std::unique_ptr<ChildProcess>> streams;
    for (int i = 0; i < 10; ++i) {
        streams.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{rigProgram("zoom"), "--record", "--device=virtual_mic", "--raw"}));
        streams.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{rigProgram("obs"), "--playback", "--raw"}, "/dev/zero"));
    }
    PulseAudioSystem audio;
    waitUntil([&] { return audio.snapshot().size() == 20; });
    size_t seen = 0;
    for (auto _ : state)
        seen = audio.snapshot().size();
    state.counters["processes"] = static_cast<double>(seen);
}
BENCHMARK(BM_SnapshotWith20Streams)->Unit(benchmark::kMillisecond);
