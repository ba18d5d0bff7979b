// Our diarizer over one hour of a two-voice conversation (a synthetic
// exchange repeated; goal: under 30 s on one core, which is all the analysis uses).
#include "OstrelPlatform/Diarization/ClusteringDiarizer.hpp"
#include "SpeechFixtures.hpp"

#include <benchmark/benchmark.h>

namespace {

std::vector<float> oneHour()
{
    std::vector<ostrel::test::Turn> turns;
    const char* lines[] = {"Good morning, how can I help you today?",
        "I would like to ask about my order from last week, it has not arrived.",
        "Let me check the tracking number for you, one moment please.",
        "Thank you. I have been waiting for almost ten days now."};
    for (int i = 0; i < 4; ++i)
        turns.push_back({i % 2 ? "en+f3" : "en+m3", lines[i]});
    const auto piece = ostrel::test::makeConversation(turns, 0.5).samples;
    std::vector<float> hour;
    hour.reserve(16000 * 3600);
    while (hour.size() < std::size_t(16000) * 3600)
        hour.insert(hour.end(), piece.begin(), piece.end());
    hour.resize(std::size_t(16000) * 3600);
    return hour;
}

void BM_DiarizeOneHour(benchmark::State& state)
{
    const auto audio = oneHour();
    std::size_t spans = 0;
    for (auto _ : state)
        spans = ostrel::diarization::ClusteringDiarizer::diarize(audio, {}).size();
    state.counters["spans"] = double(spans);
}
BENCHMARK(BM_DiarizeOneHour)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
