// The service's one owner of engine instances: creates engines and the
// diarizer on first use, makes every transcription pass the memory gate
// first, builds a TranscriptionPipeline per job (run outside the holder) and
// unloads every model after the idle period. Its lock guards only its slots and
// is never held across a creation, a gate wait, a prewarm, an unload or a
// pipeline run. Each engine kind (and the diarizer) has a slot whose own
// creation lock makes two jobs racing for one kind create it once.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Memory/MemoryGate.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelService/Pipeline/TranscriptionPipeline.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

namespace ostrel {

class ModelHolder {
public:
    struct Config {
        std::function<std::shared_ptr<TranscriptionEngine>(EngineKind)> makeTranscription;
        std::function<std::shared_ptr<DiarizationEngine>()> makeDiarization;
        TranscriptionPipeline::StereoLoader loadStereo;
        TranscriptionPipeline::MonoLoader loadMono;
        int64_t idleUnloadSeconds = 0; // 0 or less: unload right after each call
        std::function<bool()> echoCancellation = [] { return true; };
        std::function<bool()> redactPII = [] { return false; };
        // The redactor a pipeline uses when it redacts; nothing: patterns only.
        std::function<std::shared_ptr<PipelineRedactor>()> makeRedactor;
        // The cores a job shares out (ThreadBudget); 0: engines keep their
        // runtime's own thread counts.
        int cores = 0;
        // Bytes a job in `language` (redacting or not) will hold beyond what
        // the memory gate's policy for its engine counts; the gate adds them.
        std::function<std::uint64_t(const std::string& language, bool redact)> extraBytes;
    };
    // The settings a transcription reads that change what it writes.
    struct Switches {
        bool redactPII = false;
        bool echoCancellation = true;
        bool operator==(const Switches&) const = default;
    };
    using WaitCallback = std::function<void(bool waiting)>;
    // TranscriptionPipeline::Parts::onWorking: the job at work on its audio.
    using WorkCallback = std::function<void(bool working)>;

    // The idle unload runs on `idleExecutor`, which must outlive the holder.
    ModelHolder(Config config, MemoryGate memoryGate, Executor& idleExecutor);
    ~ModelHolder();
    ModelHolder(const ModelHolder&) = delete;
    ModelHolder& operator=(const ModelHolder&) = delete;

    // Loads the engine and the diarizer; the diarizer is skipped when the engine fails.
    void prewarm(EngineKind engine, std::stop_token stop);
    // The switches as the settings give them now (read afresh each call).
    Switches switchesNow() const;
    // A job runs with `switches` when given, else with the switches read as
    // it begins.
    void transcribeRecorded(const std::filesystem::path& sessionFolder, const std::string& language, EngineKind engine,
                            bool diarize, const WaitCallback& onMemoryWait, std::stop_token stop,
                            const WorkCallback& onWorking = {}, std::optional<Switches> switches = std::nullopt);
    void transcribeDropped(const std::filesystem::path& sessionFolder, const std::filesystem::path& sourceFile,
                           const std::string& language, EngineKind engine, bool diarize,
                           const SegmentCallback& onSegment, const WaitCallback& onMemoryWait, std::stop_token stop,
                           const WorkCallback& onWorking = {}, std::optional<Switches> switches = std::nullopt);
    // Unloads and forgets every engine and the diarizer; never fails.
    void unloadAll();
    // Returns once the scheduled idle unload (if any) has run or been cancelled.
    void waitForIdleUnload();

private:
    struct IdleUnload;
    struct Lifetime;
    // One engine instance (and its sibling, when made) and the lock their
    // creation runs under. Slots are never removed, so a reference stays
    // valid while the holder lives.
    template <class Engine>
    struct Slot {
        std::mutex creating;
        std::shared_ptr<Engine> engine;  // guarded by the holder's lock
        std::shared_ptr<Engine> sibling; // likewise; made with the engine
    };

    template <class Engine>
    using Pair = std::pair<std::shared_ptr<Engine>, std::shared_ptr<Engine>>;
    // The slot's engine and sibling, created first when missing.
    template <class Engine, class Make>
    Pair<Engine> createOnce(Slot<Engine>& slot, const std::string& what, Make&& make);
    template <class Engine>
    void unloadSlot(Slot<Engine>& slot);

    // The kind's engine and its sibling (nothing when it has none).
    Pair<TranscriptionEngine> engines(EngineKind kind);
    std::shared_ptr<TranscriptionEngine> engine(EngineKind kind) { return engines(kind).first; }
    std::shared_ptr<DiarizationEngine> diarizer();
    TranscriptionPipeline pipeline(EngineKind kind, const Switches& switches, const WorkCallback& onWorking);
    void gateMemory(EngineKind kind, const std::string& language, bool redact, const WaitCallback& onMemoryWait,
                    std::stop_token stop);
    // The memory gate, then the job's pipeline. A job cancelled before its
    // pipeline runs (queued behind another, waiting for memory) is recorded
    // cancelled in its session's meta.json by the pipeline's own failure
    // record, as one cancelled later in its run is.
    TranscriptionPipeline gatedPipeline(const std::filesystem::path& sessionFolder, const std::string& language,
                                        EngineKind kind, bool diarize, const WaitCallback& onMemoryWait,
                                        std::stop_token stop, const WorkCallback& onWorking,
                                        const std::optional<Switches>& switches);
    void cancelIdleUnload();
    void scheduleIdleUnload();
    // Cancels a pending idle unload, runs F, then schedules a fresh one
    // whether F returned or threw.
    template <class F>
    void withIdleUnloadAfter(F&& f);

    const Config config_;
    const MemoryGate memoryGate_;
    Executor& idleExecutor_;

    std::mutex lock_;
    std::condition_variable idleChanged_;
    std::map<EngineKind, std::unique_ptr<Slot<TranscriptionEngine>>> engines_;
    Slot<DiarizationEngine> diarization_;
    std::shared_ptr<IdleUnload> idle_;
    // Shared with scheduled tasks, which may outlive the holder on their executor.
    std::shared_ptr<Lifetime> lifetime_;
};

} // namespace ostrel
