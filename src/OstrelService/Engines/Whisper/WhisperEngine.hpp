// The service's multilingual speech engine: drives the Whisper component on
// the installed "speech-multi-pack" over the whole audio at once, and
// reports a missing pack as model.missing.whisper so the application can
// offer the download. Never downloads anything. Runs one call at a time; a
// sibling shares the loaded model and runs its calls beside this engine's,
// each on decoding states of its own.
#pragma once

#include "OstrelPlatform/Whisper/WhisperRecognizer.hpp"
#include "OstrelCore/Concurrency/OneCallAtATime.hpp"
#include "OstrelService/Engines/TranscriptionEngine.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
    // A token step keeps one thread busy and an encoder many: the two
    // channels side by side fill the cores one channel's token steps leave.
    std::shared_ptr<TranscriptionEngine> makeSibling() override;

    // Shorter audio (one analysis frame) is not transcribed.
    static constexpr std::size_t minimumSamples = 320;

    // The stretches the component decodes each on its own: at most five
    // minutes and of near equal length, so that lanes side by side end
    // together, each cut at the quietest 10 ms within 15 s of where equal
    // stretches would end. Longer ones leave fewer to run side by side; more
    // cost more windows, as each stretch's last one is a whole 30 s window
    // however little of it is left.
    static constexpr std::size_t stretchLongest = 300 * 16000;
    static constexpr std::size_t stretchReach = 15 * 16000;
    static std::vector<WhisperStretch> stretchesOf(std::span<const float> samples);

    // The decoding options for a request's language ("auto" detects).
    static WhisperDecodingOptions decodingOptions(const std::string& language);

private:
    struct Shared;
    WhisperEngine(std::string modelName, std::filesystem::path modelsRoot,
                  std::optional<std::filesystem::path> tokenizerFolder, WhisperRecognizerFactory makeRecognizer,
                  std::shared_ptr<Shared> shared);
    void ensureLoaded();

    OneCallAtATime calls_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<WhisperRecognizer> recognizer_; // shared with the sibling
    std::string modelName_;
    std::filesystem::path modelsRoot_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    WhisperRecognizerFactory makeRecognizer_;
};

} // namespace ostrel
