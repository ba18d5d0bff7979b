// Parse and serialise of a 5,000-replica transcript; each goal is under 50 ms.
#include "OstrelCore/Transcript/MarkdownRenderer.hpp"
#include "OstrelCore/Transcript/TranscriptDocument.hpp"

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

// Builds the text by rendering a timeline, so parse reads the renderer's own format: speakers
// rotate me, A, B by k % 3 (k = 2 gives B), and replica k spans k·4 s to k·4 + 3.5 s.
std::string fiveThousandReplicas()
{
    TranscriptTimeline timeline;
    timeline.language = "ru";
    for (int k = 0; k < 5000; ++k) {
        const auto speaker = k % 3 == 0 ? SpeakerLabel::me() : SpeakerLabel::speaker(k % 3 == 1 ? "A" : "B");
        std::string text = "Реплика номер " + std::to_string(k) + ": давайте обсудим **бюджет** проекта на неделю.";
        // Every tenth replica carries a second line, so the parser also meets multi-line replicas.
        if (k % 10 == 0)
            text += "\nВторая строка реплики.";
        timeline.turns.push_back({k * 4.0, k * 4.0 + 3.5, speaker, text});
    }
    return MarkdownRenderer::render(timeline, "Звонок", std::chrono::system_clock::time_point(), "UTC",
                                    EngineKind::whisper, std::nullopt);
}

void parseTranscript(benchmark::State& state)
{
    const std::string text = fiveThousandReplicas();
    for (auto _ : state) {
        auto document = TranscriptDocument::parse(text);
        benchmark::DoNotOptimize(document);
    }
    // Bytes per iteration are the input text size, which gives a parse throughput beside the time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseTranscript)->Unit(benchmark::kMillisecond);

void serializeTranscript(benchmark::State& state)
{
    // Parsed once outside the loop, so only serialized() is timed.
    const auto document = TranscriptDocument::parse(fiveThousandReplicas());
    for (auto _ : state) {
        auto text = document.serialized();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(serializeTranscript)->Unit(benchmark::kMillisecond);

} // namespace
