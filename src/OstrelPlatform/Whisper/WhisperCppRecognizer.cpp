// whisper.cpp behind WhisperRecognizer. The only file that includes whisper.h.
#include "OstrelPlatform/Whisper/GgmlWhisperModelCheck.hpp"
#include "OstrelPlatform/Whisper/WhisperParamsMapping.hpp"
#include "OstrelPlatform/Whisper/WhisperRecognizer.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <mutex>
#include <thread>

#include <whisper.h>

namespace ostrel {
namespace {

void quietLog(ggml_log_level level, const char* text, void*)
{
    // Errors only, into our log; whisper.cpp's info chatter stays out.
    if (level == GGML_LOG_LEVEL_ERROR && text) {
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        ostrelLog("whisper: " + line);
    }
}

class WhisperCppRecognizer : public WhisperRecognizer {
public:
    explicit WhisperCppRecognizer(const WhisperConfig& config)
    {
        static std::once_flag logSetup;
        std::call_once(logSetup, [] { whisper_log_set(quietLog, nullptr); });
        const auto file = config.modelFolder / "ggml-model.bin";
        GgmlWhisperModelCheck::validate(file); // throws before ggml can abort the process
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        params.flash_attn = false;
        context_ = whisper_init_from_file_with_params(file.c_str(), params);
        if (!context_)
            throw std::runtime_error("whisper.cpp could not load " + file.string());
    }

    ~WhisperCppRecognizer() override { unloadModels(); }

    void setSegmentCallback(std::function<void(const std::vector<WhisperSegment>&)> callback) override
    {
        std::lock_guard guard(lock_);
        callback_ = std::move(callback);
    }

    std::vector<WhisperResult> transcribe(std::span<const float> samples, const WhisperDecodingOptions& options,
                                          std::stop_token stop) override
    {
        if (!context_)
            throw std::runtime_error("whisper model unloaded");
        const WhisperCppParams mapped = mapWhisperOptions(options, std::thread::hardware_concurrency());
        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.n_threads = mapped.threads;
        p.greedy.best_of = mapped.bestOf;
        p.translate = mapped.translate;
        p.no_context = mapped.noContext;
        p.no_timestamps = mapped.noTimestamps;
        p.single_segment = mapped.singleSegment;
        p.print_special = mapped.printSpecial;
        p.print_progress = mapped.printProgress;
        p.print_realtime = mapped.printRealtime;
        p.print_timestamps = mapped.printTimestamps;
        p.token_timestamps = mapped.tokenTimestamps;
        p.language = mapped.language.c_str();
        p.detect_language = mapped.detectLanguage;
        p.suppress_blank = mapped.suppressBlank;
        p.temperature = mapped.temperature;
        p.temperature_inc = mapped.temperatureInc;
        p.entropy_thold = mapped.entropyThreshold;
        p.logprob_thold = mapped.logprobThreshold;
        p.no_speech_thold = mapped.noSpeechThreshold;
        p.vad = mapped.vad;

        Run run{this, &stop};
        p.new_segment_callback = [](whisper_context* ctx, whisper_state*, int newSegments, void* user) {
            static_cast<Run*>(user)->self->reportNew(ctx, newSegments);
        };
        p.new_segment_callback_user_data = &run;
        p.abort_callback = [](void* user) { return static_cast<Run*>(user)->stop->stop_requested(); };
        p.abort_callback_user_data = &run;
        p.encoder_begin_callback = [](whisper_context*, whisper_state*, void* user) {
            return !static_cast<Run*>(user)->stop->stop_requested();
        };
        p.encoder_begin_callback_user_data = &run;

        const int rc = whisper_full(context_, p, samples.data(), int(samples.size()));
        if (stop.stop_requested())
            throw WhisperCancelled();
        if (rc != 0)
            throw std::runtime_error("whisper.cpp transcription failed (" + std::to_string(rc) + ")");

        WhisperResult result;
        const int n = whisper_full_n_segments(context_);
        for (int i = 0; i < n; ++i)
            result.segments.push_back(segmentAt(context_, i));
        // An unknown id gives NULL: never build a string from it.
        if (const char* code = whisper_lang_str(whisper_full_lang_id(context_)))
            result.language = code;
        return {std::move(result)};
    }

    void unloadModels() override
    {
        if (context_) {
            whisper_free(context_);
            context_ = nullptr;
        }
    }

private:
    struct Run {
        WhisperCppRecognizer* self;
        std::stop_token* stop;
    };

    static WhisperSegment segmentAt(whisper_context* ctx, int i)
    {
        WhisperSegment s;
        // whisper.cpp counts in centiseconds.
        s.start = float(whisper_full_get_segment_t0(ctx, i)) / 100.0f;
        s.end = float(whisper_full_get_segment_t1(ctx, i)) / 100.0f;
        if (const char* text = whisper_full_get_segment_text(ctx, i))
            s.text = text;
        return s;
    }

    void reportNew(whisper_context* ctx, int newSegments)
    {
        std::function<void(const std::vector<WhisperSegment>&)> callback;
        {
            std::lock_guard guard(lock_);
            callback = callback_;
        }
        if (!callback)
            return;
        const int n = whisper_full_n_segments(ctx);
        std::vector<WhisperSegment> batch;
        for (int i = std::max(0, n - newSegments); i < n; ++i)
            batch.push_back(segmentAt(ctx, i));
        callback(batch);
    }

    whisper_context* context_ = nullptr;
    std::mutex lock_;
    std::function<void(const std::vector<WhisperSegment>&)> callback_;
};

} // namespace

std::unique_ptr<WhisperRecognizer> makeWhisperCppRecognizer(const WhisperConfig& config)
{
    return std::make_unique<WhisperCppRecognizer>(config);
}

} // namespace ostrel
