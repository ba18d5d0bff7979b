#include "OstrelService/Holder/ModelHolder.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <chrono>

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

std::shared_ptr<TranscriptionEngine> ModelHolder::engine(EngineKind kind)
{
    {
        std::lock_guard lock(lock_);
        if (auto it = engines_.find(kind); it != engines_.end())
            return it->second;
    }
    ostrelLog("holder: creating " + std::string(EngineKinds::rawValue(kind)) + " engine");
    auto created = config_.makeTranscription(kind);
    std::lock_guard lock(lock_);
    // Another caller may have created one meanwhile; keep the first.
    return engines_.emplace(kind, std::move(created)).first->second;
}

std::shared_ptr<DiarizationEngine> ModelHolder::diarizer()
{
    {
        std::lock_guard lock(lock_);
        if (diarization_)
            return diarization_;
    }
    ostrelLog("holder: creating diarization engine");
    auto created = config_.makeDiarization();
    std::lock_guard lock(lock_);
    if (!diarization_)
        diarization_ = std::move(created);
    return diarization_;
}

TranscriptionPipeline ModelHolder::pipeline(EngineKind kind)
{
    TranscriptionPipeline p;
    p.diarization = diarizer(); // created even for a job that does not diarize
    p.transcription = engine(kind);
    p.loadStereo = config_.loadStereo;
    p.loadMono = config_.loadMono;
    p.engine = kind;
    p.echoCancellation = config_.echoCancellation();
    p.redactPII = config_.redactPII();
    if (p.redactPII && config_.makeRedactor)
        p.redactor = config_.makeRedactor();
    return p;
}

void ModelHolder::gateMemory(EngineKind kind, const WaitCallback& onMemoryWait, std::stop_token stop)
{
    memoryGate_.waitUntilClear(
        stop, MemoryGatePolicy::forEngine(kind),
        [&](bool waiting) {
            if (onMemoryWait)
                onMemoryWait(waiting);
        },
        // A waiting job must not keep gigabytes of models resident.
        [this] { unloadAll(); });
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
                                     std::stop_token stop)
{
    withIdleUnloadAfter([&] {
        gateMemory(kind, onMemoryWait, stop);
        pipeline(kind).transcribeRecorded(sessionFolder, language, diarize, stop);
    });
}

void ModelHolder::transcribeDropped(const std::filesystem::path& sessionFolder, const std::filesystem::path& sourceFile,
                                    const std::string& language, EngineKind kind, bool diarize,
                                    const SegmentCallback& onSegment, const WaitCallback& onMemoryWait,
                                    std::stop_token stop)
{
    withIdleUnloadAfter([&] {
        gateMemory(kind, onMemoryWait, stop);
        pipeline(kind).transcribeDropped(sessionFolder, sourceFile, language, diarize, onSegment, stop);
    });
}

void ModelHolder::unloadAll()
{
    std::map<EngineKind, std::shared_ptr<TranscriptionEngine>> engines;
    std::shared_ptr<DiarizationEngine> diarization;
    {
        std::lock_guard lock(lock_);
        engines = engines_;
        diarization = diarization_;
    }
    // Each unload waits for a running call of its engine, so no lock here.
    for (const auto& [kind, e] : engines)
        e->unload();
    {
        std::lock_guard lock(lock_);
        for (const auto& [kind, e] : engines)
            if (auto it = engines_.find(kind); it != engines_.end() && it->second == e)
                engines_.erase(it);
    }
    if (diarization) {
        diarization->unload();
        std::lock_guard lock(lock_);
        if (diarization_ == diarization)
            diarization_.reset();
    }
}

} // namespace ostrel
