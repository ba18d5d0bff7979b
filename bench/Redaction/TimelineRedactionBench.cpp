// Redacting a two-hour call (about 2,000 turns) with structured detection.
#include "RussianTurns.hpp"

#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"
#include "OstrelCore/Redaction/TimelineRedactor.hpp"
#include "OstrelPlatform/DataDetector/PlatformDataDetector.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

// 2,000 turns start 3.6 s apart and last 3 s each; odd-numbered turns go to "Speaker 1" and
// even-numbered turns to the user, so both speaker kinds appear.
TranscriptTimeline twoHourTimeline()
{
    TranscriptTimeline timeline;
    timeline.language = "ru";
    const auto texts = bench::russianTurns(2000);
    for (std::size_t i = 0; i < texts.size(); ++i)
        timeline.turns.push_back({3.6 * static_cast<double>(i), 3.6 * static_cast<double>(i) + 3,
                                  i % 2 ? SpeakerLabel::speaker("Speaker 1") : SpeakerLabel::me(), texts[i]});
    return timeline;
}

void BM_RedactTwoHourTimeline(benchmark::State& state)
{
    const auto timeline = twoHourTimeline();
    const StructuredPIIDetector detector(std::make_shared<PlatformDataDetector>("ru"));
    // The timeline and detector are built once; only the redaction pass, which calls the detector
    // for each text through the lambda, is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            TimelineRedactor::redact(timeline, [&](std::string_view text) { return detector.detect(text); }));
}
BENCHMARK(BM_RedactTwoHourTimeline)->Unit(benchmark::kMillisecond);

} // namespace
