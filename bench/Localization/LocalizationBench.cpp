// Counted lookups once the tables are loaded (goal: under 5 µs each).
#include "OstrelCore/Localization/OstrelLocalization.hpp"

#include <benchmark/benchmark.h>

namespace {

void CountedLookupRussian(benchmark::State& state)
{
    ostrel::OstrelLocalization::string("transcript.speakers.count", 1, "ru"); // loads the table
    std::int64_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ostrel::OstrelLocalization::string("transcript.speakers.count", n++ % 200, "ru_RU"));
}
BENCHMARK(CountedLookupRussian);

void PlainLookupEnglish(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ostrel::OstrelLocalization::string("session.kind.imported", "en"));
}
BENCHMARK(PlainLookupEnglish);

} // namespace
