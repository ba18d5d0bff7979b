// whisper.cpp behind WhisperRecognizer. The only file that includes whisper.h.
#include "OstrelCore/Models/GgmlWhisperModelCheck.hpp"
#include "OstrelPlatform/Whisper/WhisperParamsMapping.hpp"
#include "OstrelPlatform/Whisper/WhisperRecognizer.hpp"

#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/System/CpuLoad.hpp"
#include "OstrelPlatform/System/ThreadRoom.hpp"

#include <filesystem>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <link.h>
#include <omp.h>

#include <ggml-backend.h>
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

// The folder of the loaded libggml, where the back-end modules are installed.
std::filesystem::path ggmlFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &info) || !info.dli_fname)
        throw std::runtime_error("cannot find the ggml library's folder");
    return std::filesystem::canonical(info.dli_fname).parent_path();
}

// The loaded "libggml-cpu-<variant>.so", found among the process's objects.
std::string loadedCpuVariant()
{
    std::string variant;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const std::string name = std::filesystem::path(info->dlpi_name ? info->dlpi_name : "").filename();
            const std::string prefix = "libggml-cpu-";
            if (name.starts_with(prefix) && name.ends_with(".so")) {
                *static_cast<std::string*>(out) = name.substr(prefix.size(), name.size() - prefix.size() - 3);
                return 1;
            }
            return 0;
        },
        &variant);
    return variant;
}

// The CPU variant as the log names it: empty is ggml's CPU back end built in.
std::string shownVariant(const std::string& variant) { return variant.empty() ? "built in" : variant; }

// The team ggml runs a transcription's graphs on, sized again before each
// window and after each graph for the cores the process really gets then:
// ggml meets at a barrier after every operation, so a team larger than that
// waits for members the kernel has not run, and load that comes or goes
// while a long file is transcribed changes the answer. A window's encoder
// runs on those cores; its token steps, whose operations take microseconds,
// only on cores no other work wants (CpuLoad::idleTeamNow): beside a busy
// program a team of two took longer over them than one thread. whisper.cpp passes
// one thread count for the whole call; our build of ggml holds each graph's
// team to the calling thread's OpenMP count, which this sets. libgomp ends
// the process when one of its threads cannot start: the team grows no
// larger than the room there was when the call started, which stays
// promised to it for the call.
class FollowingTeam {
public:
    enum class Graphs { encoder, tokenSteps };

    FollowingTeam(int threads, int budget)
        : threads_(threads), budget_(budget), before_(omp_get_max_threads()), room_(ThreadRoom::take(threads - 1)),
          most_(1 + room_.granted())
    {
        follow(Graphs::encoder);
    }
    ~FollowingTeam() { omp_set_num_threads(before_); }
    FollowingTeam(const FollowingTeam&) = delete;
    FollowingTeam& operator=(const FollowingTeam&) = delete;

    // The count whisper.cpp is given: the largest team of the call.
    int most() const { return most_; }

    // Called back from whisper.cpp on the calling thread, between graphs:
    // before a window's encoder, and after every graph, when token steps
    // follow until the next window's encoder.
    void follow(Graphs next) noexcept
    {
        try {
            const int fits = next == Graphs::encoder ? CpuLoad::teamNow(threads_, budget_)
                                                     : CpuLoad::idleTeamNow(threads_, budget_);
            const int team = std::min(most_, fits);
            if (team != size_) {
                omp_set_num_threads(team);
                size_ = team;
            }
        } catch (...) {
            // Nothing read: the team stays as it is.
        }
    }

private:
    int threads_;
    int budget_;
    int before_;
    ThreadRoom::Lease room_;
    int most_;
    int size_ = 0;
};

class WhisperCppRecognizer : public WhisperRecognizer {
public:
    explicit WhisperCppRecognizer(const WhisperConfig& config)
    {
        const auto file = config.modelFolder / "ggml-model.bin";
        GgmlWhisperModelCheck::validate(file); // throws before ggml can abort the process
        const std::string variant = loadWhisperCpuBackend(); // without a CPU device whisper.cpp aborts the process
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        params.flash_attn = config.flashAttention;
        ostrelLog("whisper: whisper.cpp loads " + file.string() + " on the CPU (ggml " + shownVariant(variant)
                  + ", flash attention " + (config.flashAttention ? "on" : "off") + ")");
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
        FollowingTeam team(mapped.threads, ThreadBudget::budgetForThisThread());
        p.n_threads = team.most();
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

        Run run{this, &stop, &team};
        p.new_segment_callback = [](whisper_context* ctx, whisper_state*, int newSegments, void* user) {
            static_cast<Run*>(user)->self->reportNew(ctx, newSegments);
        };
        p.new_segment_callback_user_data = &run;
        // whisper.cpp asks after every graph whether to stop, and before
        // every window whether to go on: the team follows the load there.
        p.abort_callback = [](void* user) {
            auto* run = static_cast<Run*>(user);
            run->team->follow(FollowingTeam::Graphs::tokenSteps);
            return run->stop->stop_requested();
        };
        p.abort_callback_user_data = &run;
        p.encoder_begin_callback = [](whisper_context*, whisper_state*, void* user) {
            auto* run = static_cast<Run*>(user);
            run->team->follow(FollowingTeam::Graphs::encoder);
            return !run->stop->stop_requested();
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
        FollowingTeam* team;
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

std::string loadWhisperCpuBackend()
{
    static const std::string variant = [] {
        whisper_log_set(quietLog, nullptr);
        ggml_backend_load_all_from_path(ggmlFolder().c_str());
        if (!ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU))
            throw std::runtime_error("no ggml CPU back end loads from " + ggmlFolder().string());
        const std::string name = loadedCpuVariant();
        ostrelLog("whisper: ggml CPU variant " + shownVariant(name));
        return name;
    }();
    return variant;
}

std::unique_ptr<WhisperRecognizer> makeWhisperCppRecognizer(const WhisperConfig& config)
{
    return std::make_unique<WhisperCppRecognizer>(config);
}

} // namespace ostrel
