// Migrating 1,000 session folders on one volume (goal: under 1 s).
#include "OstrelCore/Library/LibraryMigrator.hpp"
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

namespace {

void Migrate1000OneVolume(benchmark::State& state)
{
    ostrel::test::TempDir dir;
    auto from = dir / "a", to = dir / "b";
    for (int i = 0; i < 1000; ++i)
        ostrel::test::writeFile(from / ("s" + std::to_string(i)) / "meta.json", "{}");
    std::filesystem::create_directories(to);
    for (auto _ : state) {
        const auto report = ostrel::LibraryMigrator::migrate(from, to);
        if (report.moved.size() != 1000)
            state.SkipWithError("not every folder moved");
        std::swap(from, to); // the next round moves them back
    }
}
BENCHMARK(Migrate1000OneVolume)->Unit(benchmark::kMillisecond);

} // namespace
