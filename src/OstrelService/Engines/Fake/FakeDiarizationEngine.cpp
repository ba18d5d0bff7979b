/*
 * Plays a FakeDiarizationScript through the shared fake-engine record. Each diarize waits, fails
 * or returns the scripted spans; without scripted spans it makes turns from the sample count.
 */
#include "OstrelService/Engines/Fake/FakeDiarizationEngine.hpp"

#include <algorithm>

namespace ostrel {

FakeDiarizationEngine::FakeDiarizationEngine(FakeDiarizationScript script)
    : script_(std::move(script))
{
}

std::vector<DiarizedSpan> FakeDiarizationEngine::diarize(std::span<const float> samples, std::stop_token stop)
{
    return runCall(stop, {samples.size(), false}, [&] {
        fakeWait(script_.delay, script_.gate, stop);
        if (script_.failure)
            std::rethrow_exception(script_.failure);
        if (script_.spans)
            return *script_.spans;
        std::vector<DiarizedSpan> spans;
        // For 25 s of samples this gives 0-10 S1, 10-20 S2 and 20-25 S1, with the last span
        // clipped to the audio's end. Empty input gives no spans.
        const double seconds = double(samples.size()) / 16000;
        for (int i = 0; i * 10.0 < seconds; ++i)
            spans.push_back({i * 10.0, std::min((i + 1) * 10.0, seconds), i % 2 ? "S2" : "S1"});
        return spans;
    });
}

void FakeDiarizationEngine::prewarm(std::stop_token stop)
{
    prewarmModels(stop);
}

void FakeDiarizationEngine::unload()
{
    unloadModels();
}

} // namespace ostrel
