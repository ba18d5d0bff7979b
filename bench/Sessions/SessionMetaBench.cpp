// meta.json coding of a full document (goal: under 50 µs each way).
#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <benchmark/benchmark.h>

namespace {

// Reads the full fixture from the source tree on each call; both benchmarks call it before their
// timing loop.
std::string fullDocument()
{
    return ostrel::test::readFile(std::filesystem::path(OSTREL_SOURCE_DIR) /
                                  "tests/OstrelCore/Sessions/fixtures/meta-full.json");
}

void EncodeFullDocument(benchmark::State& state)
{
    // The fixture is decoded once before the loop, so only encoding is timed.
    const auto meta = ostrel::SessionMeta::decode(fullDocument());
    for (auto _ : state)
        benchmark::DoNotOptimize(ostrel::SessionMeta::encode(meta));
}
BENCHMARK(EncodeFullDocument);

void DecodeFullDocument(benchmark::State& state)
{
    const std::string bytes = fullDocument();
    // The raw bytes are read once, so each iteration times only the decode.
    for (auto _ : state)
        benchmark::DoNotOptimize(ostrel::SessionMeta::decode(bytes));
}
BENCHMARK(DecodeFullDocument);

} // namespace
