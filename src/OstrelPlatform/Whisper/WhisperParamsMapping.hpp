// How the engine's decoding options land on whisper.cpp's parameters. Kept
// free of whisper.cpp's headers so the mapping is tested without ggml.
#pragma once

#include "OstrelPlatform/Whisper/WhisperRecognizer.hpp"

#include <string>

namespace ostrel {

// The whisper_full_params fields we set, one to one.
struct WhisperCppParams {
    bool greedy = true;
    int bestOf = 5;
    int threads = 4;
    bool translate = false;
    bool noContext = false;
    bool noTimestamps = false;
    bool singleSegment = false;
    bool printSpecial = false;
    bool printProgress = false;
    bool printRealtime = false;
    bool printTimestamps = false;
    bool tokenTimestamps = true;
    std::string language = "auto";
    bool detectLanguage = false;
    bool suppressBlank = true;
    float temperature = 0;
    float temperatureInc = 0.2f;
    float entropyThreshold = 2.4f;
    float logprobThreshold = -1.0f;
    float noSpeechThreshold = 0.6f;
    bool vad = false;
};

// hardwareThreads: what the machine offers (0 = unknown).
WhisperCppParams mapWhisperOptions(const WhisperDecodingOptions& options, unsigned hardwareThreads);

} // namespace ostrel
