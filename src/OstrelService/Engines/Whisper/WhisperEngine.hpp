// The service's multilingual speech engine: drives the Whisper component on
// the installed "speech-multi-pack" over the whole audio at once, and
// reports a missing pack as model.missing.whisper so the application can
// offer the download. Never downloads anything.
#pragma once

#include "OstrelPlatform/Whisper/WhisperRecognizer.hpp"
#include "OstrelCore/Concurrency/OneCallAtATime.hpp"
#include "OstrelService/Engines/TranscriptionEngine.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class WhisperEngine : public TranscriptionEngine {
public:
    WhisperEngine(std::string modelName, std::filesystem::path modelsRoot,
                  std::optional<std::filesystem::path> tokenizerFolder,
                  WhisperRecognizerFactory makeRecognizer = makeWhisperCppRecognizer);

    using TranscriptionEngine::transcribe;
    TranscriptionOutput transcribe(std::span<const float> samples, const std::string& language,
                                   const SegmentCallback& onSegment, std::stop_token stop) override;
    void prewarm(std::stop_token stop) override;
    void unload() override;

    // Shorter audio (one analysis frame) is not transcribed.
    static constexpr std::size_t minimumSamples = 320;

    // The decoding options for a request's language ("auto" detects).
    static WhisperDecodingOptions decodingOptions(const std::string& language);

private:
    void ensureLoaded();

    OneCallAtATime calls_;
    std::unique_ptr<WhisperRecognizer> recognizer_;
    std::string modelName_;
    std::filesystem::path modelsRoot_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    WhisperRecognizerFactory makeRecognizer_;
};

} // namespace ostrel
