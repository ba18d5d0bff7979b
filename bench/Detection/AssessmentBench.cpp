// One call-signal assessment over a busy desktop's 200 audio processes
// (goal: under 50 µs).
#include "OstrelCore/Audio/CallSignalAggregator.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

// Builds 200 samples with pids 1000 to 1199 that cycle through ten ids, one of them empty; i % 3
// == 0 and i % 2 == 0 set the two flags, so pid 1006 has both set and pid 1001 has neither.
std::vector<ProcessAudioSample> busyDesktop()
{
    const char* ids[] = {"com.google.Chrome.helper.renderer", "com.google.Chrome", "us.zoom.xos",
                         "com.microsoft.VSCode.helper", "org.example.player", "", "com.apple.WebKit.GPU",
                         "org.mozilla.firefox.content", "com.spotify.client", "com.obsproject.obs-studio"};
    std::vector<ProcessAudioSample> samples;
    for (int32_t i = 0; i < 200; ++i)
        samples.push_back({1000 + i, ids[i % 10], i % 3 == 0, i % 2 == 0});
    return samples;
}

void BM_Assess200(benchmark::State& state)
{
    const auto samples = busyDesktop();
    for (auto _ : state)
        benchmark::DoNotOptimize(CallSignalAggregator::assess(samples, 1005));
}
BENCHMARK(BM_Assess200)->Unit(benchmark::kMicrosecond);

} // namespace
