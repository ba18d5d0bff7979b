// A scripted speech engine for tests and `ostrelctl pipeline run`: returns the
// segments and language a script says, after an optional delay or gate, or
// fails; records every call and whether it saw its cancellation.
#pragma once

#include "OstrelService/Engines/Fake/FakeEngineRecord.hpp"
#include "OstrelService/Engines/Fake/FakeGate.hpp"
#include "OstrelService/Engines/TranscriptionEngine.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace ostrel {

struct FakeTranscriptionScript {
    std::vector<Segment> segments;
    std::optional<std::string> language; // absent: the request's ("en" for "auto")
    std::chrono::milliseconds delay{0};  // a sleep that cancellation cuts short
    std::shared_ptr<FakeGate> gate;      // waited at after the delay
    std::exception_ptr failure;          // thrown at the end instead of a result
};

struct FakeTranscriptionCall {
    size_t sampleCount = 0;
    std::string language;
    bool cancelled = false; // ended by its stop request
    int threadShare = 0;    // the caller thread's share of the cores
    int liveShare = 0;      // its share of the job's live split at the call's start
};

class FakeTranscriptionEngine : public TranscriptionEngine, public FakeEngineRecord<FakeTranscriptionCall> {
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
    // The sibling set with setSibling (nothing by default).
    std::shared_ptr<TranscriptionEngine> makeSibling() override;
    void setSibling(std::shared_ptr<FakeTranscriptionEngine> sibling);

    using Call = FakeTranscriptionCall;
    int mostCallsAtOnce() const; // stays 1 while calls are served one at a time

    static FakeTranscriptionScript speechWindows(std::span<const float> samples, const std::string& language);

private:
    Responder responder_;
    int running_ = 0, mostAtOnce_ = 0;
    std::shared_ptr<FakeTranscriptionEngine> sibling_;
};

} // namespace ostrel
