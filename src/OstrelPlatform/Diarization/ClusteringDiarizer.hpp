// Our diarization component: needs no downloaded weights and no voice it has
// heard before. Speech is found by frame energy; cepstra with deltas and pitch,
// normalised per recording, describe the voice; information-criterion change
// points and clustering find the speakers, and a Viterbi pass with a small
// mixture per speaker places the turns. Deterministic.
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
