// Our diarization component: needs no downloaded weights. Speech is found by
// frame energy with hangover; 1.5 s windows over speech get an embedding of
// log-mel cepstral statistics; windows are clustered (cosine, average
// linkage), re-assigned to the cluster centres, smoothed, and turned into
// speaker segments labelled in order of appearance. Deterministic.
#pragma once

#include "OstrelPlatform/Diarization/DiarizationComponent.hpp"
#include "OstrelPlatform/Diarization/DiarizerConfig.hpp"

#include <filesystem>
#include <optional>

namespace ostrel::diarization {

class ClusteringDiarizer : public DiarizationComponent {
public:
    static constexpr int sampleRate = 16000;

    // configFile: a DiarizerConfig JSON read by each load; the built-in
    // defaults serve when there is none.
    explicit ClusteringDiarizer(std::optional<std::filesystem::path> configFile = std::nullopt);

    std::unique_ptr<DiarizationManager> loadManager() override;

    // The whole analysis with a given configuration, at 16 kHz, times from 0.
    static std::vector<SpeakerSegment> diarize(std::span<const float> samples, const DiarizerConfig& config);

private:
    std::optional<std::filesystem::path> configFile_;
};

} // namespace ostrel::diarization
