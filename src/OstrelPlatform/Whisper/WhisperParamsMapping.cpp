#include "OstrelPlatform/Whisper/WhisperParamsMapping.hpp"

#include <algorithm>
#include <cstdlib>

namespace ostrel {

WhisperCppParams mapWhisperOptions(const WhisperDecodingOptions& o, unsigned hardwareThreads)
{
    WhisperCppParams p;
    // Greedy decoding at temperature 0; on a fallback whisper.cpp samples
    // best_of candidates, the nearest it has to top-k sampling of 5.
    p.greedy = true;
    p.bestOf = std::max(1, o.topK);
    // 0 workers means "the component's default": whisper.cpp's own default is
    // min(4, hardware threads).
    const int hw = hardwareThreads ? int(hardwareThreads) : 4;
    p.threads = o.concurrentWorkerCount > 0 ? o.concurrentWorkerCount : std::min(4, hw);
    // Tests and benchmarks pin the count: tiny test models run fastest on one.
    if (const char* pinned = std::getenv("OSTREL_WHISPER_THREADS"); pinned && std::atoi(pinned) > 0)
        p.threads = std::atoi(pinned);
    p.translate = o.translate;
    // Prefilling means starting each window with the task, language and
    // timestamp tokens, which whisper.cpp always does. The previous window's
    // text is no prompt (prompt tokens are none): with it every decoder pass
    // re-reads up to 224 more tokens, and whisper.cpp's own default and tool
    // leave it out too.
    p.noContext = true;
    p.noTimestamps = o.withoutTimestamps;
    p.singleSegment = false;
    p.printSpecial = !o.skipSpecialTokens;
    p.printProgress = o.verbose;
    p.printRealtime = false;
    p.printTimestamps = false;
    p.tokenTimestamps = o.wordTimestamps;
    // whisper.cpp's detect_language=true means "detect and stop without
    // transcribing"; detection while transcribing is the language "auto".
    p.language = o.language.value_or("auto");
    p.detectLanguage = false;
    p.suppressBlank = o.suppressBlank;
    p.temperature = o.temperature;
    // whisper.cpp raises the temperature by this step until 1.0 (five
    // fallbacks at 0.2); it has no separate cap on the fallback count.
    p.temperatureInc = o.temperatureIncrementOnFallback;
    // whisper.cpp measures repetition by token entropy in place of the
    // compression ratio; its threshold plays the same part at the same value.
    p.entropyThreshold = o.compressionRatioThreshold;
    p.logprobThreshold = o.logProbThreshold;
    // No equivalents: the first-token log-probability threshold, the window
    // clip time and the per-window sample length (whisper.cpp decodes at most
    // half its text context, 224 tokens, per window). Clip timestamps are
    // empty, which is whisper.cpp's behaviour too.
    p.noSpeechThreshold = o.noSpeechThreshold;
    // Voice-activity chunking happens before the component (the engine cuts
    // windows at quiet places); whisper.cpp's own VAD needs a model we lack.
    p.vad = false;
    return p;
}

} // namespace ostrel
