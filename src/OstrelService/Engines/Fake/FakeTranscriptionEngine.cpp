/*
 * A fake speech engine whose replies come from a responder. The default responder marks 5 s
 * windows that are not silent, the script constructor replays one fixed script, and the third
 * constructor takes any function. Transcribe records each call, with the caller's thread shares,
 * through runCall. It then waits, fails or returns the script's segments, passing each one to
 * onSegment. It also keeps the peak number of calls running at once, so tests can see whether
 * calls overlapped.
 */
#include "OstrelService/Engines/Fake/FakeTranscriptionEngine.hpp"

#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelSignal/AudioEnergy.hpp"

#include <algorithm>

namespace ostrel {

FakeTranscriptionScript FakeTranscriptionEngine::speechWindows(std::span<const float> samples,
                                                               const std::string& language)
{
    // For 12 s this makes windows at 0-5, 5-10 and a short 10-12 s. Numbers count only the audible
    // windows, so a silent middle window yields "fake speech 1" at 0-5 s and "fake speech 2" at
    // 10-12 s.
    constexpr size_t window = 5 * 16000;
    FakeTranscriptionScript script;
    int n = 0;
    for (size_t start = 0; start < samples.size(); start += window) {
        const auto part = samples.subspan(start, std::min(window, samples.size() - start));
        if (!AudioEnergy::isSilent(part, 0.01f))
            script.segments.push_back({double(start) / 16000, double(start + part.size()) / 16000,
                                       "fake speech " + std::to_string(++n)});
    }
    // A request for "auto" is answered as English.
    script.language = language == "auto" ? "en" : language;
    return script;
}

FakeTranscriptionEngine::FakeTranscriptionEngine()
    : responder_(&FakeTranscriptionEngine::speechWindows)
{
}

FakeTranscriptionEngine::FakeTranscriptionEngine(FakeTranscriptionScript script)
    : responder_([script](std::span<const float>, const std::string&) { return script; })
{
}

FakeTranscriptionEngine::FakeTranscriptionEngine(Responder responder)
    : responder_(std::move(responder))
{
}

TranscriptionOutput FakeTranscriptionEngine::transcribe(std::span<const float> samples, const std::string& language,
                                                        const SegmentCallback& onSegment, std::stop_token stop)
{
    // The call record, shares included, is built before runCall waits for the turn, so it holds
    // the caller thread's shares as they were on entry.
    return runCall(stop, {samples.size(), language, false, ThreadBudget::shareForThisThread(),
                                 ThreadBudget::currentShareForThisThread()}, [&] {
        {
            std::lock_guard lock(lock_);
            // running_ counts calls inside the work right now, and mostAtOnce_ keeps its peak for
            // mostCallsAtOnce.
            mostAtOnce_ = std::max(mostAtOnce_, ++running_);
        }
        // Leave lowers the count in its destructor, so a call that throws from the wait, the
        // scripted failure or a callback still counts as gone.
        struct Leave {
            FakeTranscriptionEngine& self;
            ~Leave()
            {
                std::lock_guard lock(self.lock_);
                --self.running_;
            }
        } leave{*this};
        const FakeTranscriptionScript script = responder_(samples, language);
        fakeWait(script.delay, script.gate, stop);
        if (script.failure)
            std::rethrow_exception(script.failure);
        // The script's language wins. Without one, the request's language is used, with "auto"
        // again given as "en".
        TranscriptionOutput out{script.segments, script.language.value_or(language == "auto" ? "en" : language)};
        if (onSegment)
            for (const auto& segment : out.segments)
                onSegment(segment);
        return out;
    });
}

void FakeTranscriptionEngine::prewarm(std::stop_token stop)
{
    prewarmModels(stop);
}

void FakeTranscriptionEngine::unload()
{
    unloadModels();
}

std::shared_ptr<TranscriptionEngine> FakeTranscriptionEngine::makeSibling()
{
    std::lock_guard lock(lock_);
    // Null until setSibling is called. Each call hands out that same engine, never a new one.
    return sibling_;
}

void FakeTranscriptionEngine::setSibling(std::shared_ptr<FakeTranscriptionEngine> sibling)
{
    std::lock_guard lock(lock_);
    sibling_ = std::move(sibling);
}

int FakeTranscriptionEngine::mostCallsAtOnce() const
{
    std::lock_guard lock(lock_);
    return mostAtOnce_;
}

} // namespace ostrel
