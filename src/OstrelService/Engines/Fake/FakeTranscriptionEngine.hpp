// A scripted speech engine for tests and `ostrelctl pipeline run`: returns the
// segments and language a script says, after an optional delay or gate, or
// fails; records every call and whether it saw its cancellation.
#pragma once

#include "OstrelService/Engines/Fake/FakeGate.hpp"
#include "OstrelCore/Concurrency/OneCallAtATime.hpp"
#include "OstrelService/Engines/TranscriptionEngine.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

struct FakeTranscriptionScript {
    std::vector<Segment> segments;
    std::optional<std::string> language; // absent: the request's ("en" for "auto")
    std::chrono::milliseconds delay{0};  // a sleep that cancellation cuts short
    std::shared_ptr<FakeGate> gate;      // waited at after the delay
    std::exception_ptr failure;          // thrown at the end instead of a result
};

class FakeTranscriptionEngine : public TranscriptionEngine {
public:
    // Chooses the script of a call from its input (for example by channel).
    using Responder = std::function<FakeTranscriptionScript(std::span<const float> samples, const std::string& language)>;

    // Without a script: one segment "fake speech N" for every 5 s window of
    // audible audio (peak at least 0.01), in the request's language.
    FakeTranscriptionEngine();
    explicit FakeTranscriptionEngine(FakeTranscriptionScript script);
    explicit FakeTranscriptionEngine(Responder responder);

    using TranscriptionEngine::transcribe;
    TranscriptionOutput transcribe(std::span<const float> samples, const std::string& language,
                                   const SegmentCallback& onSegment, std::stop_token stop) override;
    void prewarm(std::stop_token stop) override;
    void unload() override;

    void failPrewarm(std::exception_ptr error);

    struct Call {
        size_t sampleCount = 0;
        std::string language;
        bool cancelled = false; // ended by its stop request
    };
    std::vector<Call> calls() const;
    int loads() const;   // times the "models" were loaded
    int unloads() const; // unload calls that released loaded models
    bool loaded() const;
    int prewarms() const;
    int mostCallsAtOnce() const; // stays 1 while calls are served one at a time

    static FakeTranscriptionScript speechWindows(std::span<const float> samples, const std::string& language);

private:
    void loadIfNeeded();

    Responder responder_;
    OneCallAtATime turn_;
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::exception_ptr prewarmFailure_;
    bool loaded_ = false;
    int loads_ = 0, unloads_ = 0, prewarms_ = 0, running_ = 0, mostAtOnce_ = 0;
};

// Sleeps DELAY, then waits at GATE; throws the cancellation error when STOP
// cuts either short. Shared by the fake engines.
void fakeWait(std::chrono::milliseconds delay, const std::shared_ptr<FakeGate>& gate, const std::stop_token& stop);

} // namespace ostrel
