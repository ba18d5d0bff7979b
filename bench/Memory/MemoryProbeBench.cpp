// One memory snapshot on this machine (goal: under 100 µs).
#include "OstrelPlatform/Memory/LinuxMemoryProbe.hpp"

#include <benchmark/benchmark.h>

namespace {

void Snapshot(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ostrel::LinuxMemoryProbe::snapshot());
}
BENCHMARK(Snapshot)->Unit(benchmark::kMicrosecond);

} // namespace
