// The service's speech engine for Russian: a GigaAM v3 transducer from the
// "speech-ru-pack" model pack. Loads lazily on its first call, cuts audio into
// windows of at most 30 s, runs the front end, the encoder and greedy decoding
// per window, and reports timed segments. Runs one call at a time; a sibling
// shares the loaded networks and runs its calls beside this engine's. A call
// sizes the runtime's threads to the share its thread carries.
#pragma once

#include "OstrelCore/Concurrency/OneCallAtATime.hpp"
#include "OstrelService/Engines/TranscriptionEngine.hpp"

#include <filesystem>
#include <memory>

namespace ostrel {

class GigaAMModels;
class MelFrontEnd;
struct GigaAMTokenizer;

class GigaAMEngine : public TranscriptionEngine {
public:
    static constexpr int windowSamples = 480000;

    explicit GigaAMEngine(std::filesystem::path modelsRoot);
    ~GigaAMEngine() override;

    // Only the exact language "ru"; anything else is engineUnsupported.
    using TranscriptionEngine::transcribe;
    TranscriptionOutput transcribe(std::span<const float> samples, const std::string& language,
        const SegmentCallback& onSegment, std::stop_token stop) override;
    // Loads and runs the encoder once on silence.
    void prewarm(std::stop_token stop) override;
    void unload() override;
    std::shared_ptr<TranscriptionEngine> makeSibling() override;

private:
    struct Loaded;
    struct Shared;
    GigaAMEngine(std::filesystem::path modelsRoot, std::shared_ptr<Shared> shared);
    Loaded& ensureLoaded();
    TranscriptionOutput run(std::span<const float> samples, const std::string& language,
        const SegmentCallback& onSegment, const std::stop_token& stop);

    std::filesystem::path modelsRoot_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Loaded> loaded_;
    OneCallAtATime calls_;
};

} // namespace ostrel
