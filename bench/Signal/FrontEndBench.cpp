// The log-mel front end over one padded 30 s window (goal: under 40 ms on one core).
#include "OstrelSignal/MelFrontEnd.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

static void BM_LogMelThirtySeconds(benchmark::State& state)
{
    ostrel::MelFrontEnd front;
    std::vector<float> window(480000);
    for (std::size_t i = 0; i < window.size(); ++i)
        window[i] = 0.3f * float(std::sin(0.05 * double(i)) + std::sin(0.31 * double(i)));
    for (auto _ : state) {
        auto out = front.logMel(window);
        benchmark::DoNotOptimize(out.data.data());
    }
}
BENCHMARK(BM_LogMelThirtySeconds)->Unit(benchmark::kMillisecond);
