// The speaker-diarization component the service's diarizer drives: a load
// step that brings its models (from its own cache, fetching them first when
// it must) and yields a manager, and the manager's complete diarization of a
// sample array. Any component that keeps this call sequence can serve.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ostrel::diarization {

struct SpeakerSegment {
    std::string speakerId; // opaque; the same id means the same speaker within one call
    float start = 0;       // seconds
    float end = 0;
    bool operator==(const SpeakerSegment&) const = default;
};

class DiarizationManager {
public:
    virtual ~DiarizationManager() = default;
    // Throws std::exception with a description on failure.
    virtual std::vector<SpeakerSegment> performCompleteDiarization(std::span<const float> samples,
        int sampleRate, double atTime) = 0;
};

class DiarizationComponent {
public:
    virtual ~DiarizationComponent() = default;
    // Loads the models with the component's default configuration and creates
    // a manager initialised with them. Throws std::exception with a description.
    virtual std::unique_ptr<DiarizationManager> loadManager() = 0;
};

} // namespace ostrel::diarization
