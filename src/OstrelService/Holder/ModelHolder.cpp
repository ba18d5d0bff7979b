#include "OstrelService/Holder/ModelHolder.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Memory/FreedMemory.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Pipeline/TranscriptWriter.hpp"

#include <chrono>
#include <tuple>

namespace ostrel {

// One scheduled unload: its executor task and whether it is over (ran or cancelled).
struct ModelHolder::IdleUnload {
    TaskHandle task;
    bool finished = false;
};

// Lets a task that fires after the holder is gone do nothing, and makes the
// holder's destruction wait for a task that is unloading right now.
struct ModelHolder::Lifetime {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    int running = 0;
};

ModelHolder::ModelHolder(Config config, MemoryGate memoryGate, Executor& idleExecutor)
    : config_(std::move(config)), memoryGate_(std::move(memoryGate)), idleExecutor_(idleExecutor),
      lifetime_(std::make_shared<Lifetime>())
{
}

ModelHolder::~ModelHolder()
{
    cancelIdleUnload();
    std::unique_lock lock(lifetime_->lock);
    lifetime_->ended = true;
    lifetime_->changed.wait(lock, [&] { return lifetime_->running == 0; });
}

template <class Engine, class Make>
ModelHolder::Pair<Engine> ModelHolder::createOnce(Slot<Engine>& slot, const std::string& what, Make&& make)
{
    {
        std::lock_guard lock(lock_);
        if (slot.engine)
            return {slot.engine, slot.sibling};
    }
    // A second caller for the same kind waits here for the first one's engine;
    // other kinds, unloads and the idle task never take this lock.
    std::lock_guard creating(slot.creating);
    {
        std::lock_guard lock(lock_);
        if (slot.engine)
            return {slot.engine, slot.sibling};
    }
    ostrelLog("holder: creating " + what + " engine");
    // Models at work free and take large blocks all the time: keep them.
    if (!FreedMemory::keepForReuse())
        ostrelLog("holder: the allocator does not keep freed memory for reuse");
    std::shared_ptr<Engine> created = make();
    std::shared_ptr<Engine> sibling;
    if constexpr (std::is_same_v<Engine, TranscriptionEngine>)
        sibling = created->makeSibling();
    std::lock_guard lock(lock_);
    slot.engine = created;
    slot.sibling = sibling;
    return {created, sibling};
}

ModelHolder::Pair<TranscriptionEngine> ModelHolder::engines(EngineKind kind)
{
    Slot<TranscriptionEngine>* slot;
    {
        std::lock_guard lock(lock_);
        auto& entry = engines_[kind];
        if (!entry)
            entry = std::make_unique<Slot<TranscriptionEngine>>();
        slot = entry.get();
    }
    return createOnce(*slot, std::string(EngineKinds::rawValue(kind)), [&] { return config_.makeTranscription(kind); });
}

std::shared_ptr<DiarizationEngine> ModelHolder::diarizer()
{
    return createOnce(diarization_, "diarization", [&] { return config_.makeDiarization(); }).first;
}

ModelHolder::Switches ModelHolder::switchesNow() const
{
    return {config_.redactPII(), config_.echoCancellation()};
}

TranscriptionPipeline ModelHolder::pipeline(EngineKind kind, const Switches& switches, const WorkCallback& onWorking)
{
    TranscriptionPipeline::Parts p;
    p.diarization = diarizer(); // created even for a job that does not diarize
    std::tie(p.transcription, p.secondTranscription) = engines(kind);
    p.cores = config_.cores;
    p.loadStereo = config_.loadStereo;
    p.loadMono = config_.loadMono;
    p.engine = kind;
    p.echoCancellation = switches.echoCancellation;
    p.redactPII = switches.redactPII;
    if (p.redactPII && config_.makeRedactor)
        p.redactor = config_.makeRedactor();
    p.onWorking = onWorking;
    return TranscriptionPipeline(std::move(p));
}

void ModelHolder::gateMemory(EngineKind kind, const std::string& language, bool redact,
                             const WaitCallback& onMemoryWait, std::stop_token stop)
{
    MemoryGatePolicy policy = MemoryGatePolicy::forEngine(kind);
    if (config_.extraBytes)
        policy.minimumAvailableBytes += config_.extraBytes(language, redact);
    memoryGate_.waitUntilClear(
        stop, policy,
        [&](bool waiting) {
            if (onMemoryWait)
                onMemoryWait(waiting);
        },
        // A waiting job must not keep gigabytes of models resident.
        [this] { unloadAll(); });
}

TranscriptionPipeline ModelHolder::gatedPipeline(const std::filesystem::path& sessionFolder,
                                                const std::string& language, EngineKind kind, bool diarize,
                                                const WaitCallback& onMemoryWait, std::stop_token stop,
                                                const WorkCallback& onWorking,
                                                const std::optional<Switches>& switches)
{
    try {
        // Read once: the gate counts what the pipeline will load for it.
        const Switches chosen = switches.value_or(switchesNow());
        gateMemory(kind, language, chosen.redactPII, onMemoryWait, stop);
        return pipeline(kind, chosen, onWorking);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!stop.stop_requested() && !isCancellation(error))
            throw;
        // Whether a cancel sticks must not depend on how far the job had got.
        ostrelLog("holder: the job for " + sessionFolder.string() + " was cancelled before its pipeline ran");
        TranscriptWriter writer(sessionFolder);
        std::rethrow_exception(TranscriptionPipeline::recordFailure(writer, kind, diarize, error, true));
    }
}

void ModelHolder::cancelIdleUnload()
{
    std::shared_ptr<IdleUnload> idle;
    {
        std::lock_guard lock(lock_);
        idle = std::move(idle_);
        if (idle && !idle->finished) {
            idle->task.cancel();
            idle->finished = true; // a task already running completes its unload anyway
        }
    }
    idleChanged_.notify_all();
}

void ModelHolder::scheduleIdleUnload()
{
    auto idle = std::make_shared<IdleUnload>();
    const auto delay = std::chrono::seconds(std::max<int64_t>(config_.idleUnloadSeconds, 0));
    std::lock_guard lock(lock_);
    // The previous handle is replaced, not cancelled.
    idle_ = idle;
    idle->task = idleExecutor_.postAfter(delay, [this, idle, lifetime = lifetime_] {
        {
            std::lock_guard guard(lifetime->lock);
            if (lifetime->ended)
                return;
            ++lifetime->running;
        }
        bool cancelled;
        {
            std::lock_guard guard(lock_);
            cancelled = idle->finished;
        }
        if (!cancelled) {
            unloadAll();
            {
                std::lock_guard guard(lock_);
                idle->finished = true;
            }
            idleChanged_.notify_all();
        }
        std::lock_guard guard(lifetime->lock);
        --lifetime->running;
        lifetime->changed.notify_all();
    });
}

void ModelHolder::waitForIdleUnload()
{
    std::unique_lock lock(lock_);
    idleChanged_.wait(lock, [&] { return !idle_ || idle_->finished; });
}

template <class F>
void ModelHolder::withIdleUnloadAfter(F&& f)
{
    cancelIdleUnload();
    try {
        f();
    } catch (...) {
        scheduleIdleUnload();
        throw;
    }
    scheduleIdleUnload();
}

void ModelHolder::prewarm(EngineKind kind, std::stop_token stop)
{
    withIdleUnloadAfter([&] {
        auto e = engine(kind);
        auto d = diarizer();
        ostrelLog("holder: prewarm start (" + std::string(EngineKinds::rawValue(kind)) + ")");
        e->prewarm(stop);
        d->prewarm(stop);
        ostrelLog("holder: prewarm done");
    });
}

void ModelHolder::transcribeRecorded(const std::filesystem::path& sessionFolder, const std::string& language,
                                     EngineKind kind, bool diarize, const WaitCallback& onMemoryWait,
                                     std::stop_token stop, const WorkCallback& onWorking,
                                     std::optional<Switches> switches)
{
    withIdleUnloadAfter([&] {
        gatedPipeline(sessionFolder, language, kind, diarize, onMemoryWait, stop, onWorking, switches)
            .transcribeRecorded(sessionFolder, language, diarize, stop);
    });
}

void ModelHolder::transcribeDropped(const std::filesystem::path& sessionFolder, const std::filesystem::path& sourceFile,
                                    const std::string& language, EngineKind kind, bool diarize,
                                    const SegmentCallback& onSegment, const WaitCallback& onMemoryWait,
                                    std::stop_token stop, const WorkCallback& onWorking,
                                    std::optional<Switches> switches)
{
    withIdleUnloadAfter([&] {
        gatedPipeline(sessionFolder, language, kind, diarize, onMemoryWait, stop, onWorking, switches)
            .transcribeDropped(sessionFolder, sourceFile, language, diarize, onSegment, stop);
    });
}

template <class Engine>
void ModelHolder::unloadSlot(Slot<Engine>& slot)
{
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Engine> sibling;
    {
        std::lock_guard lock(lock_);
        engine = slot.engine;
        sibling = slot.sibling;
    }
    if (!engine)
        return;
    // The unload waits for a running call of its engine, so no lock here.
    engine->unload();
    if (sibling)
        sibling->unload();
    std::lock_guard lock(lock_);
    if (slot.engine == engine) {
        slot.engine.reset();
        slot.sibling.reset();
    }
}

void ModelHolder::unloadAll()
{
    std::vector<Slot<TranscriptionEngine>*> slots;
    {
        std::lock_guard lock(lock_);
        for (const auto& [kind, slot] : engines_)
            slots.push_back(slot.get());
    }
    for (auto* slot : slots)
        unloadSlot(*slot);
    unloadSlot(diarization_);
    // Freed memory was kept for the models' next job; with no models loaded
    // there is none to come soon, and whatever else frees memory (links
    // that ended) gives it back as it goes.
    FreedMemory::stopKeeping();
}

} // namespace ostrel
