// The service's speech engine for Russian: a GigaAM v3 transducer from the
// "speech-ru-pack" model pack. Loads lazily on its first call, cuts audio into
// windows of at most 30 s, runs the front end, the encoder and greedy decoding
// per window, and reports timed segments. Runs one call at a time; a sibling
// shares the loaded networks and runs its calls beside this engine's. A call
// sizes the runtime's threads to the share its thread carries (asked again
// for every window, and cut to what other work leaves of the CPUs). On a job
// of two cores or more, windows run several at once on helper threads
// ("lanes"), as many at a time as the live share keeps busy, and are reported
// in order.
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

    struct Options {
        // Windows in flight at most, cut further by GigaAMLanes (each needs
        // its own activations); 1: one after the other on the calling thread.
        // Eight keep eight cores busy on one thread a lane, which gets
        // through more than fewer lanes on teams of threads.
        int windowsAtOnce = 8;
        // Thread counts cut to what other work leaves of the CPUs; off: the
        // share (or the runtime's count) as it is, whatever the load.
        bool followCpuLoad = true;
    };

    explicit GigaAMEngine(std::filesystem::path modelsRoot);
    GigaAMEngine(std::filesystem::path modelsRoot, Options options);
    ~GigaAMEngine() override;

    // Only the exact language "ru"; anything else is engineUnsupported.
    using TranscriptionEngine::transcribe;
    TranscriptionOutput transcribe(std::span<const float> samples, const std::string& language,
        const SegmentCallback& onSegment, std::stop_token stop) override;
    // Loads and runs the encoder once on silence.
    void prewarm(std::stop_token stop) override;
    void load(std::stop_token stop) override;
    void unload() override;
    std::shared_ptr<TranscriptionEngine> makeSibling() override;

private:
    struct Loaded;
    struct Shared;
    GigaAMEngine(std::filesystem::path modelsRoot, Options options, std::shared_ptr<Shared> shared);
    Loaded& ensureLoaded();
    TranscriptionOutput run(std::span<const float> samples, const std::string& language,
        const SegmentCallback& onSegment, const std::stop_token& stop);

    std::filesystem::path modelsRoot_;
    Options options_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Loaded> loaded_;
    OneCallAtATime calls_;
};

} // namespace ostrel
