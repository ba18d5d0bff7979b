// Merge with echo removal over a two-hour call (about 2,000 turns); the goal
// is well under 50 ms.
#include "OstrelCore/Transcript/TimelineMerge.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

const char* words[] = {"привет", "да", "конечно", "давайте", "обсудим", "бюджет", "проекта", "на", "следующую",
                       "неделю", "мы", "готовы", "отправить", "документы", "сегодня", "вечером"};

std::string sentence(int seed, int length)
{
    std::string text;
    for (int k = 0; k < length; ++k) {
        if (k)
            text += ' ';
        text += words[(seed * 7 + k * 3) % 16];
    }
    return text + ".";
}

struct Call {
    std::vector<Segment> mic, system;
    std::vector<DiarizedSpan> spans;
};

// Alternating speakers every 3.6 s over two hours; every fifth mic segment
// repeats the system segment it overlaps (an echo).
Call twoHourCall()
{
    Call call;
    for (int k = 0; k < 2000; ++k) {
        const double start = k * 3.6;
        const double end = start + 3.2;
        if (k % 2 == 0 || k % 5 == 1) {
            const std::string text = k % 5 == 1 ? sentence(k, 12) : sentence(k, 10 + k % 7);
            call.mic.push_back({start + 0.1, end, text});
        }
        if (k % 2 == 1) {
            call.system.push_back({start, end, sentence(k, 12)});
            call.spans.push_back({start - 0.2, end + 0.2, "SPEAKER_0" + std::to_string(k % 3)});
        }
    }
    return call;
}

void mergeRecordedWithEcho(benchmark::State& state)
{
    const Call call = twoHourCall();
    for (auto _ : state) {
        auto timeline = TimelineMerge::mergeRecorded(call.mic, call.system, call.spans, "ru", true, 1.5);
        benchmark::DoNotOptimize(timeline);
    }
    state.counters["segments"] = static_cast<double>(call.mic.size() + call.system.size());
}
BENCHMARK(mergeRecordedWithEcho)->Unit(benchmark::kMillisecond);

} // namespace
