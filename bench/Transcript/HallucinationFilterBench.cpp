// The filter over one channel of a two-hour recording at 16 kHz (115 million
// samples, about 2,000 segments); the goal is under 200 ms.
#include "OstrelCore/Transcript/HallucinationFilter.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace ostrel;

namespace {

constexpr int64_t rate = 16000;
constexpr double seconds = 2 * 3600;

struct Channel {
    std::vector<float> samples;
    std::vector<Segment> segments;
};

// Speech-like bursts of 3.2 s every 3.6 s with quiet gaps; a few segments
// are attractor phrases, periodic repeats or doubled clauses.
const Channel& twoHourChannel()
{
    static const Channel channel = [] {
        Channel c;
        c.samples.resize(static_cast<std::size_t>(seconds * rate));
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const bool speech = std::fmod(t, 3.6) < 3.2;
            c.samples[i] = speech ? 0.3f * static_cast<float>(std::sin(t * 1400.0)) : 0.001f;
        }
        const char* texts[] = {
            "давайте обсудим бюджет проекта на следующую неделю",
            "мы пошли туда и там мы пошли туда и там всё было хорошо",
            "Спасибо за субтитры!",
            "да, конечно, я согласен с этим предложением полностью",
            "Продолжение следует...",
        };
        for (int k = 0; k < 2000; ++k)
            c.segments.push_back({k * 3.6, k * 3.6 + 3.2, std::string(texts[k % 5]) + " " + std::to_string(k % 7)});
        return c;
    }();
    return channel;
}

void filterTwoHours(benchmark::State& state, EngineKind engine)
{
    const Channel& channel = twoHourChannel();
    for (auto _ : state) {
        auto result = HallucinationFilter::filter(channel.segments, channel.samples, rate, engine);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK_CAPTURE(filterTwoHours, whisper, EngineKind::whisper)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filterTwoHours, gigaam, EngineKind::gigaam)->Unit(benchmark::kMillisecond);

} // namespace
