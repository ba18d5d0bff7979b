// The service's speaker diarizer behind one interface, with the same rules as
// TranscriptionEngine: blocking calls with a stop token, one call at a time.
#pragma once

#include "OstrelCore/Transcript/DiarizedSpan.hpp"

#include <span>
#include <stop_token>
#include <vector>

namespace ostrel {

class DiarizationEngine {
public:
    virtual ~DiarizationEngine() = default;

    // samples: mono, 16 kHz. Throws OstrelError or another exception.
    virtual std::vector<DiarizedSpan> diarize(std::span<const float> samples, std::stop_token stop) = 0;
    virtual void prewarm(std::stop_token) {}
    virtual void unload() = 0;
};

} // namespace ostrel
