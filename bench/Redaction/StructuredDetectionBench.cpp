// Structured detection over a call's turns and over hostile long inputs.
#include "RussianTurns.hpp"

#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"
#include "OstrelPlatform/DataDetector/PlatformDataDetector.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

// One iteration detects all 1,000 turns, of which 250 carry personal data; the detector is built
// once outside the loop.
void BM_Detect1000RussianTurns(benchmark::State& state)
{
    const auto turns = bench::russianTurns(1000);
    const StructuredPIIDetector detector(std::make_shared<PlatformDataDetector>("ru"));
    for (auto _ : state)
        for (const auto& turn : turns)
            benchmark::DoNotOptimize(detector.detect(turn));
}
BENCHMARK(BM_Detect1000RussianTurns)->Unit(benchmark::kMillisecond);

// Appends whole copies of `unit` until the size reaches `bytes`, so the result can run past
// `bytes` by less than one unit. For example the 19-byte phone unit and 25,600 bytes give 1,348
// copies, 25,612 bytes.
std::string repeated(const std::string& unit, std::size_t bytes)
{
    std::string out;
    while (out.size() < bytes)
        out += unit;
    return out;
}

// Each adversarial input at 25, 50 and 100 KB: the time per byte must stay flat.
template <const char* Unit>
void BM_Adversarial(benchmark::State& state)
{
    const std::string text = repeated(Unit, static_cast<std::size_t>(state.range(0)));
    const StructuredPIIDetector detector(std::make_shared<PlatformDataDetector>("ru"));
    for (auto _ : state)
        benchmark::DoNotOptimize(detector.detect(text));
    // The byte rate uses the requested size, not the slightly longer text actually built.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Template arguments of type const char* need named arrays like these; the Cyrillic unit takes 2
// bytes per letter in UTF-8, 14 bytes in all.
constexpr char kDigits[] = "7";
constexpr char kPassport[] = "паспорт";
constexpr char kPhones[] = "8 (916) 123-45-67, ";
constexpr char kPlus[] = "+7 916 ";
constexpr char kHouse[] = "д1 ";
// 25 << 10, 50 << 10 and 100 << 10 are 25,600, 51,200 and 102,400 bytes.
BENCHMARK_TEMPLATE(BM_Adversarial, kDigits)->Arg(25 << 10)->Arg(50 << 10)->Arg(100 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Adversarial, kPassport)->Arg(25 << 10)->Arg(50 << 10)->Arg(100 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Adversarial, kPhones)->Arg(25 << 10)->Arg(50 << 10)->Arg(100 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Adversarial, kPlus)->Arg(25 << 10)->Arg(50 << 10)->Arg(100 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Adversarial, kHouse)->Arg(25 << 10)->Arg(50 << 10)->Arg(100 << 10)->Unit(benchmark::kMillisecond);

} // namespace
