#include "OstrelService/Engines/Whisper/WhisperEngine.hpp"

#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Engines/EngineShortage.hpp"
#include "OstrelSignal/SpeechChunker.hpp"

#include <algorithm>
#include <mutex>

namespace ostrel {
namespace {

// Trimmed segments; blank ones are dropped. Whisper pads its last window to
// 30 s and may stamp times in the padding: they are clamped to the audio so
// segments never reach past the recording.
std::optional<Segment> keptSegment(const WhisperSegment& s, double offset, double windowSeconds)
{
    const std::string_view text = UnicodeText::trimmingWhitespaceAndNewlines(s.text);
    if (text.empty())
        return std::nullopt;
    auto clamp = [&](float t) { return offset + std::clamp(double(t), 0.0, windowSeconds); };
    return Segment{clamp(s.start), clamp(s.end), std::string(text)};
}

} // namespace

// What siblings share: the recognizer while any of them holds it. Its lock
// makes a sibling loading at the same time wait and take the same model; the
// last one to let go frees it, never under the other's running call.
struct WhisperEngine::Shared {
    std::mutex lock;
    std::weak_ptr<WhisperRecognizer> recognizer;
};

WhisperEngine::WhisperEngine(std::string modelName, std::filesystem::path modelsRoot,
                             std::optional<std::filesystem::path> tokenizerFolder,
                             WhisperRecognizerFactory makeRecognizer)
    : WhisperEngine(std::move(modelName), std::move(modelsRoot), std::move(tokenizerFolder),
                    std::move(makeRecognizer), std::make_shared<Shared>())
{
}

WhisperEngine::WhisperEngine(std::string modelName, std::filesystem::path modelsRoot,
                             std::optional<std::filesystem::path> tokenizerFolder,
                             WhisperRecognizerFactory makeRecognizer, std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), modelName_(std::move(modelName)), modelsRoot_(std::move(modelsRoot)),
      tokenizerFolder_(std::move(tokenizerFolder)), makeRecognizer_(std::move(makeRecognizer))
{
}

std::shared_ptr<TranscriptionEngine> WhisperEngine::makeSibling()
{
    return std::shared_ptr<WhisperEngine>(
        new WhisperEngine(modelName_, modelsRoot_, tokenizerFolder_, makeRecognizer_, shared_));
}

std::vector<WhisperStretch> WhisperEngine::stretchesOf(std::span<const float> samples)
{
    std::vector<WhisperStretch> stretches;
    for (const auto& [from, to] : SpeechChunker::evenRanges(samples, stretchLongest, stretchReach))
        stretches.push_back({from, to});
    return stretches;
}

WhisperDecodingOptions WhisperEngine::decodingOptions(const std::string& language)
{
    WhisperDecodingOptions o; // the defaults are the engine's fixed choices
    if (language == "auto") {
        o.language.reset();
        o.detectLanguage = true;
    } else {
        o.language = language;
        o.detectLanguage = false;
    }
    return o;
}

void WhisperEngine::ensureLoaded()
{
    if (recognizer_)
        return;
    if (!ModelCatalog::isPresent(EngineKind::whisper, modelsRoot_))
        throw OstrelError::modelMissing("whisper");
    std::lock_guard guard(shared_->lock);
    recognizer_ = shared_->recognizer.lock();
    if (recognizer_)
        return;
    WhisperConfig config;
    config.modelName = modelName_;
    config.modelFolder = modelsRoot_ / modelName_;
    config.tokenizerFolder = tokenizerFolder_;
    ostrelLog("whisper: loading the model in " + config.modelFolder.string());
    std::unique_ptr<WhisperRecognizer> made;
    try {
        made = makeRecognizer_(config);
    } catch (const std::exception& e) {
        ostrelLog(std::string("whisper: model load FAILED: ") + e.what());
        throw EngineShortage::errorFor(std::current_exception(), OstrelError::transcriptionModelLoad(e.what()));
    }
    if (!made)
        throw OstrelError::transcriptionModelLoad("nil after load");
    recognizer_ = std::shared_ptr<WhisperRecognizer>(made.release(), [](WhisperRecognizer* r) {
        r->unloadModels();
        delete r;
    });
    shared_->recognizer = recognizer_;
    ostrelLog("whisper: model ready");
}

void WhisperEngine::prewarm(std::stop_token stop)
{
    calls_.run(stop, [&] { ensureLoaded(); });
}

void WhisperEngine::unload()
{
    calls_.runToEnd([&] { recognizer_.reset(); });
}

TranscriptionOutput WhisperEngine::transcribe(std::span<const float> samples, const std::string& language,
                                              const SegmentCallback& onSegment, std::stop_token stop)
{
    return calls_.run(stop, [&] {
        ensureLoaded();
        WhisperDecodingOptions options = decodingOptions(language);
        if (const int share = ThreadBudget::currentShareForThisThread())
            options.concurrentWorkerCount = share;

        // The component seeks through each stretch in 30 s windows itself
        // (each window's start at the last timestamp it decoded); stretches
        // are cut at quiet places, so it may decode several side by side.
        // Times are clamped to the audio.
        const double seconds = double(samples.size()) / 16000.0;
        const auto stretches = stretchesOf(samples);
        WhisperSegmentsCallback onSegments;
        if (onSegment)
            onSegments = [&](const std::vector<WhisperSegment>& batch) {
                for (const auto& s : batch)
                    if (auto kept = keptSegment(s, 0, seconds))
                        onSegment(*kept);
            };

        std::vector<WhisperResult> results;
        try {
            throwIfCancelled(stop);
            if (samples.size() >= minimumSamples)
                results = recognizer_->transcribe(samples, stretches, options, onSegments, stop);
        } catch (const WhisperCancelled&) {
            throw OstrelError::transcriptionCancelled();
        } catch (const OstrelError&) {
            throw;
        } catch (const std::exception& e) {
            // A thread the kernel refused inside whisper.cpp, or memory, is
            // the shortage, as any engine reports it; its text stays in the log.
            ostrelLog(std::string("whisper: transcription FAILED: ") + e.what());
            throw EngineShortage::errorFor(std::current_exception(), OstrelError::transcriptionModelLoad(e.what()));
        }

        TranscriptionOutput output;
        for (const auto& result : results)
            for (const auto& s : result.segments)
                if (auto kept = keptSegment(s, 0, seconds))
                    output.segments.push_back(*kept);
        if (language != "auto")
            output.language = language;
        else if (!results.empty() && !results.front().language.empty())
            output.language = results.front().language;
        else
            output.language = "en";
        return output;
    });
}

} // namespace ostrel
