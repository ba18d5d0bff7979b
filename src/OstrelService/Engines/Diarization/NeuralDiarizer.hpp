// The service's speaker diarizer: drives a diarization component (our own
// clustering one unless another is given) and maps its speaker segments to
// DiarizedSpan values. Loads on first use, keeps the manager until unload,
// runs one call at a time.
#pragma once

#include "OstrelCore/Concurrency/OneCallAtATime.hpp"
#include "OstrelPlatform/Diarization/DiarizationComponent.hpp"
#include "OstrelService/Engines/DiarizationEngine.hpp"

#include <memory>

namespace ostrel {

class NeuralDiarizer : public DiarizationEngine {
public:
    static constexpr int sampleRate = 16000;

    NeuralDiarizer();
    explicit NeuralDiarizer(std::shared_ptr<diarization::DiarizationComponent> component);
    ~NeuralDiarizer() override;

    // Load failures and diarization failures are OstrelError diarizationModelLoad.
    std::vector<DiarizedSpan> diarize(std::span<const float> samples, std::stop_token stop) override;
    void prewarm(std::stop_token stop) override;
    // Drops the manager; the component's own cache stays.
    void unload() override;

private:
    void ensureLoaded();

    std::shared_ptr<diarization::DiarizationComponent> component_;
    std::unique_ptr<diarization::DiarizationManager> manager_;
    OneCallAtATime calls_;
};

} // namespace ostrel
