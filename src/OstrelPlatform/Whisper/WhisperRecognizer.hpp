// The Whisper speech-recognition component as the service's engine sees it:
// created from a configuration that loads the model from a local folder,
// transcribes 16 kHz mono samples in stretches the engine cut with decoding
// options, and reports segments while it runs. whisper.cpp serves behind it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel {

struct WhisperConfig {
    std::string modelName;
    std::filesystem::path modelFolder;
    std::optional<std::filesystem::path> tokenizerFolder;
    bool verbose = false;
    bool errorsOnlyLogging = true;
    bool prewarm = true;
    bool load = true;
    bool download = false;
    // whisper.cpp's flash attention on the CPU: chosen by measurement of the
    // encoder and the decoder together.
    bool flashAttention = true;
    // The most stretches decoded side by side; none: as many as the cores
    // the call gets and the memory allow (tests and benchmarks pin it).
    std::optional<int> stretchesAtOnce;
};

// The engine's decoding options, in its own terms. How each maps onto
// whisper.cpp is WhisperParamsMapping's business.
struct WhisperDecodingOptions {
    bool verbose = false;
    bool translate = false;
    std::optional<std::string> language; // none: detect
    bool detectLanguage = false;
    float temperature = 0;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 3;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = false;
    bool wordTimestamps = true;
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0f;
    bool suppressBlank = true;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    float noSpeechThreshold = 0.6f;
    int concurrentWorkerCount = 0;
    bool chunkByVoiceActivity = true;
};

struct WhisperSegment {
    float start = 0; // seconds from the start of the samples transcribed, within the segment's stretch
    float end = 0;
    std::string text;
    bool operator==(const WhisperSegment&) const = default;
};

// One stretch's segments.
struct WhisperResult {
    std::vector<WhisperSegment> segments;
    std::string language; // empty when the component could not name it
};

// A stretch of the samples transcribed: [from, to).
struct WhisperStretch {
    std::size_t from = 0;
    std::size_t to = 0;
};

// Thrown when a transcription stopped because its stop token was triggered.
class WhisperCancelled : public std::runtime_error {
public:
    WhisperCancelled() : std::runtime_error("whisper: cancelled") {}
};

// Batches of segments found while a transcription runs, on any thread, one
// batch at a time and in the order of the stretches.
using WhisperSegmentsCallback = std::function<void(const std::vector<WhisperSegment>&)>;

class WhisperRecognizer {
public:
    virtual ~WhisperRecognizer() = default;
    // Each stretch is transcribed on its own (no stretch's text is another's
    // prompt; an undetermined language is detected once, on the first), so
    // stretches may run side by side with the same transcript as one after
    // another: one result per stretch, in order. Calls may run at once, each
    // on decoding states of its own over the one loaded model. `onSegments`
    // may be empty. Throws WhisperCancelled when stopped, std::runtime_error
    // on failure.
    virtual std::vector<WhisperResult> transcribe(std::span<const float> samples,
                                                  std::span<const WhisperStretch> stretches,
                                                  const WhisperDecodingOptions& options,
                                                  const WhisperSegmentsCallback& onSegments, std::stop_token stop) = 0;
    // Frees the model; no call may be running.
    virtual void unloadModels() = 0;
};

// Creates and loads a recognizer; throws std::runtime_error when it cannot.
using WhisperRecognizerFactory = std::function<std::unique_ptr<WhisperRecognizer>(const WhisperConfig&)>;

// The whisper.cpp recognizer: loads "ggml-model.bin" from the model folder
// after checking the file's structure.
std::unique_ptr<WhisperRecognizer> makeWhisperCppRecognizer(const WhisperConfig& config);

// Loads ggml's CPU back end once per process: of the variants beside the ggml
// library (never the current folder), the best this CPU runs. Answers the
// variant's name ("x64" is the portable one, "haswell" AVX2, "skylakex"
// AVX-512, "sapphirerapids" AMX ...); throws std::runtime_error when none loads.
std::string loadWhisperCpuBackend();

} // namespace ostrel
