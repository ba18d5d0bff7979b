// The service's speech engines behind one interface, so job code never knows
// which model runs. Calls block and take a stop token; every engine serves one
// call at a time (OneCallAtATime), the pipeline and the holder sharing it.
#pragma once

#include "OstrelCore/Transcript/Segment.hpp"

#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel {

struct TranscriptionOutput {
    std::vector<Segment> segments; // in the engine's order (ascending start)
    std::string language;          // as reported; the detected one for "auto"

    bool operator==(const TranscriptionOutput&) const = default;
};

// Called for each recognised segment as soon as the engine has it, from any thread.
using SegmentCallback = std::function<void(const Segment&)>;

class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;

    // samples: mono, 16 kHz; language: as the request gave it ("ru", "en",
    // "auto"). Loads the models on first use. Throws OstrelError (the
    // cancellation error once STOP is requested) or another exception.
    virtual TranscriptionOutput transcribe(std::span<const float> samples, const std::string& language,
                                           const SegmentCallback& onSegment, std::stop_token stop) = 0;
    TranscriptionOutput transcribe(std::span<const float> samples, const std::string& language, std::stop_token stop)
    {
        return transcribe(samples, language, SegmentCallback{}, std::move(stop));
    }

    // Loads the models so that the next call does not pay for it.
    virtual void prewarm(std::stop_token) {}
    // Loads the models and nothing more (a job loads them before it begins
    // on its audio); throws as transcribe() would for a model that fails.
    virtual void load(std::stop_token stop) { prewarm(std::move(stop)); }
    // Releases the models after a running call has finished; never fails.
    virtual void unload() = 0;
    // An engine over the same loaded models whose calls run beside this one's
    // (each engine still serves one call at a time), so two channels
    // transcribe at once; nothing when the engine cannot.
    virtual std::shared_ptr<TranscriptionEngine> makeSibling() { return nullptr; }
};

} // namespace ostrel
