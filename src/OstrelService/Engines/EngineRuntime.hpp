// The engines over the numerical runtimes (libtorch with oneDNN and OpenBLAS,
// whisper.cpp's ggml) and the audio decoder (FFmpeg) as one loadable piece.
// The service binds its socket and answers pings without them and loads them
// when its first job needs an engine: loading them costs seconds of CPU that
// a ping must not wait for.
#pragma once

#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

class PipelineRedactor;
class TranscriptionEngine;

class EngineRuntime {
public:
    virtual ~EngineRuntime() = default;

    // The runtime's thread count for `threads` cores with room left for
    // `reserve` threads started later, fewer where the process may not start
    // that many; answers the count set. Throws when not even one fits
    // (MLRuntime::configureThreads).
    virtual int configureThreads(int threads, int reserve) = 0;
    // The BLAS build and its kernels and the ggml CPU variant, for the log.
    virtual std::string describe() = 0;
    virtual std::shared_ptr<TranscriptionEngine> makeTranscription(EngineKind kind,
                                                                   const std::filesystem::path& modelsRoot) = 0;
    // AudioLoader's loads, on the module's FFmpeg.
    virtual StereoChannels loadStereoChannels16k(const std::filesystem::path& file) = 0;
    virtual std::vector<float> loadMono16k(const std::filesystem::path& file) = 0;
    // The full redactor: the Russian entity model, the name tagger, the patterns.
    virtual std::shared_ptr<PipelineRedactor> makeRedactor(const std::filesystem::path& modelsRoot) = 0;
};

// The C symbol a runtime module exports: EngineRuntime& (*)() for the
// process's one runtime.
inline constexpr const char* engineRuntimeEntry = "ostrelEngineRuntime";
using EngineRuntimeEntry = EngineRuntime& (*)();

} // namespace ostrel
