/*
 * Wraps a diarization component behind DiarizationEngine. The first diarize or prewarm asks the
 * component for a manager and keeps it. Diarize hands the samples to that manager and turns each
 * speaker segment into a DiarizedSpan. Unload drops the manager, so the next call loads again.
 * Every call passes through calls_, so loading, diarizing and unloading never overlap.
 */
#include "OstrelService/Engines/Diarization/NeuralDiarizer.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Diarization/ClusteringDiarizer.hpp"
#include "OstrelService/Engines/EngineShortage.hpp"

namespace ostrel {

NeuralDiarizer::NeuralDiarizer()
    : NeuralDiarizer(std::make_shared<diarization::ClusteringDiarizer>())
{
}

NeuralDiarizer::NeuralDiarizer(std::shared_ptr<diarization::DiarizationComponent> component)
    : component_(std::move(component))
{
}

NeuralDiarizer::~NeuralDiarizer() = default;

void NeuralDiarizer::ensureLoaded()
{
    // A held manager means already loaded, so only the first call after construction or after
    // unload goes on to load.
    if (manager_)
        return;
    ostrelLog("diarizer: loading the diarization model (fetched and prepared on first use)");
    try {
        manager_ = component_->loadManager();
    } catch (const std::exception& e) {
        ostrelLog(std::string("diarizer: model load FAILED: ") + e.what());
        // The caught exception goes to EngineShortage, so a memory or thread shortage keeps its
        // own code instead of reading as a failed model load.
        throw EngineShortage::errorFor(std::current_exception(), OstrelError::diarizationModelLoad(e.what()));
    }
    ostrelLog("diarizer: model ready");
}

std::vector<DiarizedSpan> NeuralDiarizer::diarize(std::span<const float> samples, std::stop_token stop)
{
    return calls_.run(stop, [&] {
        ensureLoaded();
        if (!manager_)
            throw OstrelError::diarizationModelLoad("nil after load");
        std::vector<diarization::SpeakerSegment> segments;
        try {
            segments = manager_->performCompleteDiarization(samples, sampleRate, 0);
        } catch (const std::exception& e) {
            // Failures during the run take the same path as load failures, so an out-of-memory in
            // the middle of diarizing is still reported as transcription.oom.
            throw EngineShortage::errorFor(std::current_exception(), OstrelError::diarizationModelLoad(e.what()));
        }
        std::vector<DiarizedSpan> spans;
        spans.reserve(segments.size());
        for (const auto& s : segments)
            spans.push_back({double(s.start), double(s.end), s.speakerId});
        return spans;
    });
}

void NeuralDiarizer::prewarm(std::stop_token stop)
{
    calls_.run(stop, [&] { ensureLoaded(); });
}

void NeuralDiarizer::unload()
{
    // This has no stop token and takes its turn like the other calls, so the manager is never
    // dropped while a diarize is using it.
    calls_.runToEnd([&] { manager_.reset(); });
}

} // namespace ostrel
