// whisper.cpp behind WhisperRecognizer. The only file that includes whisper.h.
#include "OstrelCore/Models/GgmlWhisperModelCheck.hpp"
#include "OstrelPlatform/Whisper/WhisperLanes.hpp"
#include "OstrelPlatform/Whisper/WhisperParamsMapping.hpp"
#include "OstrelPlatform/Whisper/WhisperRecognizer.hpp"
#include "OstrelPlatform/Whisper/WhisperTeamCores.hpp"

#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Memory/MemoryGate.hpp"
#include "OstrelPlatform/Memory/LinuxMemoryProbe.hpp"
#include "OstrelPlatform/System/CpuLoad.hpp"
#include "OstrelPlatform/System/ThreadRoom.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <dlfcn.h>
#include <link.h>
#include <omp.h>

#include <ggml-backend.h>
#include <whisper.h>

namespace ostrel {
namespace {

// While a model loads on a thread, the bytes whisper.cpp says its decoding
// state's buffers take are summed here.
thread_local std::uint64_t* measuredState = nullptr;

void quietLog(ggml_log_level level, const char* text, void*)
{
    if (!text)
        return;
    if (measuredState)
        *measuredState += WhisperLanes::stateBufferBytes(text);
    // Errors only, into our log; whisper.cpp's info chatter stays out.
    if (level == GGML_LOG_LEVEL_ERROR) {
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
// only on cores no other work wants (CpuLoad::idleCoresNow): beside a busy
// program a team of two took longer over them than one thread (at the
// turbo model's width, teams of two to four gained nothing that held). An
// encoder may take more (WhisperTeamCores). whisper.cpp passes one thread
// count for the whole call; our build of ggml holds each graph's
// team to the calling thread's OpenMP count, which this sets. libgomp ends
// the process when one of its threads cannot start: the team grows no
// larger than the room there was when the call started, which stays
// promised to it for the call.
//
// Stretches decoded side by side split the call's threads: each lane's team
// follows its part, which grows as other lanes end (`part`, none for the
// whole), and takes that part's share of the cores read, never all of
// them: the lanes read the same cores. A call whose thread carries no
// job's budget is its own.
class FollowingTeam {
public:
    using Graphs = WhisperTeamCores::Graphs;

    FollowingTeam(int threads, int budget, std::function<int()> part = {})
        : threads_(threads), budget_(std::max(budget, threads)), part_(std::move(part)), before_(omp_get_max_threads()),
          room_(ThreadRoom::take(threads - 1)), most_(1 + room_.granted())
    {
        follow(Graphs::tokenSteps); // until the first window's encoder asks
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
            const int part = part_ ? std::clamp(part_(), 1, threads_) : threads_;
            const auto wide = next == Graphs::encoder ? CpuLoad::wideTeamCoresNow() : std::nullopt;
            const double cores = cores_.before(next, CpuLoad::coresNow(), CpuLoad::idleCoresNow(), wide);
            const int team = std::min(most_, CpuLoad::threadsFor(part, budget_, cores));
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
    std::function<int()> part_;
    int before_;
    ThreadRoom::Lease room_;
    int most_;
    int size_ = 0;
    WhisperTeamCores cores_;
};

// A decoding state over a loaded model, made for one stretch and freed
// after it: whisper.cpp starts the sampling of its first decoder afresh only
// when a state is made (the others' at every call), so a state used again
// would sample a fallback's tokens differently after another stretch, and
// a stretch's transcript would follow the lane that took it.
class State {
public:
    explicit State(whisper_context* context) : state_(whisper_init_state(context)) {}
    ~State()
    {
        if (state_)
            whisper_free_state(state_);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    explicit operator bool() const { return state_ != nullptr; }
    whisper_state* get() const { return state_; }

private:
    whisper_state* state_;
};

// Segments of stretches decoded side by side reach the callback in the
// order of the stretches: those of the first stretch not done as they come,
// the others' once every stretch before theirs is done.
class InOrder {
public:
    InOrder(std::size_t stretches, WhisperSegmentsCallback callback)
        : callback_(std::move(callback)), pending_(stretches), done_(stretches, false)
    {
    }

    void found(std::size_t stretch, std::vector<WhisperSegment> batch)
    {
        if (!callback_ || batch.empty())
            return;
        std::lock_guard guard(lock_);
        if (stretch == next_)
            callback_(batch);
        else
            pending_[stretch].insert(pending_[stretch].end(), batch.begin(), batch.end());
    }

    void done(std::size_t stretch)
    {
        std::lock_guard guard(lock_);
        done_[stretch] = true;
        while (next_ < done_.size() && done_[next_]) {
            ++next_;
            if (next_ < done_.size() && callback_ && !pending_[next_].empty()) {
                callback_(pending_[next_]);
                pending_[next_].clear();
            }
        }
    }

private:
    WhisperSegmentsCallback callback_;
    std::mutex lock_;
    std::vector<std::vector<WhisperSegment>> pending_;
    std::vector<bool> done_;
    std::size_t next_ = 0;
};

class WhisperCppRecognizer : public WhisperRecognizer {
public:
    explicit WhisperCppRecognizer(const WhisperConfig& config) : pinnedLanes_(config.stretchesAtOnce)
    {
        const auto file = config.modelFolder / "ggml-model.bin";
        GgmlWhisperModelCheck::validate(file); // throws before ggml can abort the process
        const std::string variant = loadWhisperCpuBackend(); // without a CPU device whisper.cpp aborts the process
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        params.flash_attn = config.flashAttention;
        ostrelLog("whisper: whisper.cpp loads " + file.string() + " on the CPU (ggml " + shownVariant(variant)
                  + ", flash attention " + (config.flashAttention ? "on" : "off") + ")");
        context_ = whisper_init_from_file_with_params_no_state(file.c_str(), params);
        if (!context_)
            throw std::runtime_error("whisper.cpp could not load " + file.string());
        // A decoding state made once now says what each lane's takes.
        measuredState = &stateBytes_;
        State probe(context_);
        measuredState = nullptr;
        if (!probe) {
            unloadModels();
            throw std::runtime_error("whisper.cpp could not make a decoding state for " + file.string());
        }
    }

    ~WhisperCppRecognizer() override { unloadModels(); }

    std::vector<WhisperResult> transcribe(std::span<const float> samples, std::span<const WhisperStretch> stretches,
                                          const WhisperDecodingOptions& options,
                                          const WhisperSegmentsCallback& onSegments, std::stop_token stop) override
    {
        if (!context_)
            throw std::runtime_error("whisper model unloaded");
        for (const auto& s : stretches)
            if (s.from > s.to || s.to > samples.size())
                throw std::invalid_argument("whisper: a stretch outside the samples");
        std::vector<WhisperResult> results(stretches.size());
        if (stretches.empty())
            return results;
        const WhisperCppParams mapped = mapWhisperOptions(options, std::thread::hardware_concurrency());
        const int budget = ThreadBudget::budgetForThisThread();
        Call call(samples, stretches, options, mapped, budget, stop, results, onSegments);

        // An undetermined language is detected once, on the first stretch,
        // as whisper.cpp does on its first window, and every stretch is
        // decoded in it: so a stretch's transcript is the same whichever
        // lane decodes it, and when.
        call.language = mapped.language;
        if (call.language == "auto")
            call.language = detectLanguage(call);

        // Calls at once (a recording's two channels) share the memory their
        // lanes may take: a call holds its extra states' bytes until it ends.
        struct HeldLanes {
            WhisperCppRecognizer& recognizer;
            std::uint64_t bytes = 0;
            ~HeldLanes()
            {
                std::lock_guard guard(recognizer.lanesLock_);
                recognizer.lanesBytes_ -= bytes;
            }
        } held{*this};
        const int lanes = [&] {
            // A lane of one thread meets no other at a barrier: as many
            // lanes as a wide team has threads.
            const double wide = std::max(CpuLoad::coresNow(), CpuLoad::wideTeamCoresNow().value_or(0.0));
            const int cores = CpuLoad::threadsFor(mapped.threads, budget, wide);
            std::lock_guard guard(lanesLock_);
            const int n = pinnedLanes_ ? std::clamp(*pinnedLanes_, 1, int(stretches.size()))
                                       : WhisperLanes::lanesFor(int(stretches.size()), cores, stateBytes_,
                                                                LinuxMemoryProbe::snapshot().availableBytes,
                                                                MemorySnapshot::unknownAvailable, lanesBytes_);
            held.bytes = std::uint64_t(n - 1) * stateBytes_;
            lanesBytes_ += held.bytes;
            if (n > 1)
                ostrelLog("whisper: " + std::to_string(stretches.size()) + " stretches, up to " + std::to_string(n)
                          + " side by side (" + std::to_string(cores) + " cores now, "
                          + std::to_string(stateBytes_ / 1'000'000) + " MB a state)");
            return n;
        }();
        runLanes(call, lanes);
        if (stop.stop_requested())
            throw WhisperCancelled();
        if (call.failure)
            std::rethrow_exception(call.failure);
        for (auto& r : results)
            r.language = call.language;
        return results;
    }

    void unloadModels() override
    {
        if (context_) {
            whisper_free(context_);
            context_ = nullptr;
        }
    }

private:
    // One transcribe call, shared by its lanes.
    struct Call {
        Call(std::span<const float> samples, std::span<const WhisperStretch> stretches,
             const WhisperDecodingOptions& options, const WhisperCppParams& mapped, int budget, std::stop_token stop,
             std::vector<WhisperResult>& results, WhisperSegmentsCallback callback)
            : samples(samples), stretches(stretches), options(options), mapped(mapped), budget(budget),
              stop(std::move(stop)), results(results), reported(stretches.size(), std::move(callback))
        {
        }

        // The call's threads now. The share of the job's cores the thread
        // carries follows the job: a channel or the diarizer done gives its
        // cores to the work still running, and an hour's stretches still to
        // come take them. A pinned count stays.
        int threadsNow() const
        {
            WhisperDecodingOptions now = options;
            if (const int share = ThreadBudget::currentShareForThisThread())
                now.concurrentWorkerCount = share;
            return mapWhisperOptions(now, std::thread::hardware_concurrency()).threads;
        }

        std::span<const float> samples;
        std::span<const WhisperStretch> stretches;
        const WhisperDecodingOptions& options;
        const WhisperCppParams& mapped;
        int budget;
        std::stop_token stop;
        std::vector<WhisperResult>& results;
        InOrder reported;
        std::string language;
        std::atomic<std::size_t> next{0};
        std::atomic<int> working{1};
        std::stop_source failed; // a lane failed: the others stop
        std::mutex lock;
        std::exception_ptr failure; // the first stretch's that failed
        std::size_t failedStretch = SIZE_MAX;

        bool stopping() const { return stop.stop_requested() || failed.stop_requested(); }
        void fail(std::size_t stretch, std::exception_ptr error)
        {
            std::lock_guard guard(lock);
            if (stretch < failedStretch) {
                failedStretch = stretch;
                failure = std::move(error);
            }
            failed.request_stop();
        }
    };

    // What whisper.cpp's callbacks of one stretch's decode see.
    struct Run {
        Call* call;
        FollowingTeam* team;
        std::size_t stretch;
    };

    whisper_full_params paramsFor(const Call& call, const char* language) const
    {
        const WhisperCppParams& mapped = call.mapped;
        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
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
        p.language = language;
        p.detect_language = false;
        p.suppress_blank = mapped.suppressBlank;
        p.temperature = mapped.temperature;
        p.temperature_inc = mapped.temperatureInc;
        p.entropy_thold = mapped.entropyThreshold;
        p.logprob_thold = mapped.logprobThreshold;
        p.no_speech_thold = mapped.noSpeechThreshold;
        p.vad = mapped.vad;
        return p;
    }

    // whisper.cpp asks after every graph whether to stop, and before every
    // window whether to go on: the team follows the load there.
    static void watch(whisper_full_params& p, Run& run)
    {
        p.abort_callback = [](void* user) {
            auto* run = static_cast<Run*>(user);
            run->team->follow(FollowingTeam::Graphs::tokenSteps);
            return run->call->stopping();
        };
        p.abort_callback_user_data = &run;
        p.encoder_begin_callback = [](whisper_context*, whisper_state*, void* user) {
            auto* run = static_cast<Run*>(user);
            run->team->follow(FollowingTeam::Graphs::encoder);
            return !run->call->stopping();
        };
        p.encoder_begin_callback_user_data = &run;
    }

    // The language whisper.cpp detects on the first stretch's first 30 s.
    std::string detectLanguage(Call& call)
    {
        FollowingTeam team(call.mapped.threads, call.budget);
        Run run{&call, &team, 0};
        whisper_full_params p = paramsFor(call, "auto");
        p.n_threads = team.most();
        p.detect_language = true; // detect, and stop there
        watch(p, run);
        const auto& first = call.stretches.front();
        const State state(context_);
        if (!state)
            throw std::runtime_error("whisper.cpp could not make a decoding state");
        const int rc = whisper_full_with_state(context_, state.get(), p, call.samples.data() + first.from,
                                               int(first.to - first.from));
        if (call.stop.stop_requested())
            throw WhisperCancelled();
        if (rc != 0)
            throw std::runtime_error("whisper.cpp language detection failed (" + std::to_string(rc) + ")");
        // An unknown id gives NULL: never build a string from it.
        const char* code = whisper_lang_str(whisper_full_lang_id_from_state(state.get()));
        return code ? code : "";
    }

    // Decodes stretch `index` on `state`: its segments, times from the
    // start of the samples, clamped to the stretch (whisper.cpp pads the
    // last window to 30 s and may stamp times in the padding).
    void decode(Call& call, std::size_t index, std::function<int()> part)
    {
        const WhisperStretch& stretch = call.stretches[index];
        const State fresh(context_);
        if (!fresh)
            throw std::runtime_error("whisper.cpp could not make a decoding state");
        whisper_state* state = fresh.get();
        FollowingTeam team(call.threadsNow(), call.budget, std::move(part));
        ostrelLog("whisper: stretch " + std::to_string(index + 1) + " of " + std::to_string(call.stretches.size())
                  + " on up to " + std::to_string(team.most()) + " threads");
        Run run{&call, &team, index};
        // An empty code keeps whisper.cpp from detecting again: "en" then.
        whisper_full_params p = paramsFor(call, call.language.empty() ? "en" : call.language.c_str());
        p.n_threads = team.most();
        p.new_segment_callback = [](whisper_context*, whisper_state* state, int newSegments, void* user) {
            auto* run = static_cast<Run*>(user);
            const int n = whisper_full_n_segments_from_state(state);
            std::vector<WhisperSegment> batch;
            for (int i = std::max(0, n - newSegments); i < n; ++i)
                batch.push_back(segmentAt(state, i, run->call->stretches[run->stretch]));
            run->call->reported.found(run->stretch, std::move(batch));
        };
        p.new_segment_callback_user_data = &run;
        watch(p, run);
        const int rc =
            whisper_full_with_state(context_, state, p, call.samples.data() + stretch.from, int(stretch.to - stretch.from));
        if (call.stopping())
            return;
        if (rc != 0)
            throw std::runtime_error("whisper.cpp transcription failed (" + std::to_string(rc) + ")");
        WhisperResult& result = call.results[index];
        const int n = whisper_full_n_segments_from_state(state);
        for (int i = 0; i < n; ++i)
            result.segments.push_back(segmentAt(state, i, stretch));
        call.reported.done(index);
    }

    // A lane takes the next stretch not taken until none is left; the
    // first failure stops every lane.
    void lane(Call& call, const std::function<int()>& part)
    {
        for (std::size_t index; !call.stopping() && (index = call.next.fetch_add(1)) < call.stretches.size();) {
            try {
                decode(call, index, part);
            } catch (...) {
                call.fail(index, std::current_exception());
            }
        }
    }

    // `lanes` lanes: the calling thread and threads of their own, as many
    // as the process may start.
    void runLanes(Call& call, int lanes)
    {
        ThreadRoom::Lease room = ThreadRoom::take(lanes - 1);
        std::vector<std::thread> threads;
        std::atomic<int> ended{0};
        // Each lane's part of the call's threads: an even split between the
        // lanes still at work, so the last ones take over the cores of the
        // ones done.
        std::atomic<int> started{1};
        const auto partOf = [&](int laneIndex) {
            return [&call, &started, &ended, laneIndex] {
                const int working = std::max(1, started.load() - ended.load());
                return WhisperLanes::threadsOfLane(laneIndex % working, working, call.threadsNow());
            };
        };
        const auto carried = ThreadBudget::carriedByThisThread();
        for (int i = 1; i < 1 + room.granted(); ++i) {
            try {
                threads.emplace_back([this, &call, &ended, part = partOf(i), carried]() noexcept {
                    ThreadBudget::carryOnThisThread(carried);
                    lane(call, part);
                    ++ended;
                });
                ++started;
                room.started(1);
            } catch (const std::system_error&) {
                break; // the process may start no more threads: fewer lanes
            }
        }
        lane(call, threads.empty() ? std::function<int()>{} : partOf(0));
        ++ended;
        for (auto& t : threads)
            t.join();
    }

    static WhisperSegment segmentAt(whisper_state* state, int i, const WhisperStretch& stretch)
    {
        // whisper.cpp counts in centiseconds from the stretch's start.
        const double offset = double(stretch.from) / 16000.0;
        const double length = double(stretch.to - stretch.from) / 16000.0;
        const auto at = [&](int64_t centiseconds) {
            return float(offset + std::clamp(double(centiseconds) / 100.0, 0.0, length));
        };
        WhisperSegment s;
        s.start = at(whisper_full_get_segment_t0_from_state(state, i));
        s.end = at(whisper_full_get_segment_t1_from_state(state, i));
        if (const char* text = whisper_full_get_segment_text_from_state(state, i))
            s.text = text;
        return s;
    }

    whisper_context* context_ = nullptr;
    std::optional<int> pinnedLanes_;
    std::uint64_t stateBytes_ = 0;
    std::mutex lanesLock_;
    std::uint64_t lanesBytes_ = 0; // the extra lanes' states of the calls running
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
