/*
 * Decides whether a transcription may start, given the machine's memory, and otherwise holds the
 * caller in a polling loop. evaluate is a pure comparison of one snapshot with a policy; a
 * per-call policy replaces the gate's own. waitUntilClear samples through the injected probe,
 * sleeps through the injected sleep between samples and checks the stop token after each step.
 * Cancellation therefore surfaces as the transcriptionCancelled error.
 */
#include "OstrelCore/Memory/MemoryGate.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"

#include <condition_variable>
#include <mutex>

namespace ostrel {

namespace {

void throwIfStopped(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw OstrelError::transcriptionCancelled();
}

} // namespace

MemoryGatePolicy MemoryGatePolicy::standard() { return {2'500'000'000ULL, std::chrono::seconds(3)}; }

MemoryGatePolicy MemoryGatePolicy::forEngine(EngineKind kind)
{
    // Every engine kind other than gigaam gets the standard policy.
    if (kind == EngineKind::gigaam)
        return {1'200'000'000ULL, std::chrono::seconds(3)};
    return standard();
}

MemoryGate::MemoryGate(MemoryGatePolicy policy, Probe probe, Sleep sleep)
    : policy_(policy), probe_(std::move(probe)), sleep_(std::move(sleep))
{
}

MemoryGateDecision MemoryGate::evaluate(const MemorySnapshot& snapshot, std::optional<MemoryGatePolicy> policy) const
{
    const MemoryGatePolicy& p = policy ? *policy : policy_;
    // Pressure is checked first, so critical pressure holds the caller even with plenty of free
    // bytes. An unknownAvailable reading never falls below a threshold. Under the standard policy,
    // 1,500,000,000 available bytes give lowAvailable; under gigaam they proceed.
    if (snapshot.pressure == MemoryPressure::critical)
        return MemoryGateDecision::wait(MemoryGateReason::criticalPressure);
    if (snapshot.availableBytes < p.minimumAvailableBytes)
        return MemoryGateDecision::wait(MemoryGateReason::lowAvailable);
    return MemoryGateDecision::proceed();
}

void MemoryGate::waitUntilClear(std::stop_token stop, std::optional<MemoryGatePolicy> policy,
                                const std::function<void(bool)>& onWaitStateChange,
                                const std::function<void()>& beforeFirstWait) const
{
    const MemoryGatePolicy p = policy ? *policy : policy_;
    // Checked before the first probe, so a stop already requested throws without sampling.
    throwIfStopped(stop);
    if (evaluate(probe_(), p).proceeds())
        return;
    if (beforeFirstWait)
        beforeFirstWait();
    // Checked again after beforeFirstWait, so a stop requested meanwhile throws before `true` is
    // reported.
    throwIfStopped(stop);
    onWaitStateChange(true);
    do {
        // The first probe has already failed, so the loop sleeps a full interval before probing
        // again.
        sleep_(p.pollInterval, stop);
        throwIfStopped(stop);
    } while (!evaluate(probe_(), p).proceeds());
    onWaitStateChange(false);
}

void MemoryGate::sleepCancellably(std::chrono::milliseconds duration, std::stop_token stop)
{
    // Nothing ever notifies this local condition variable. Only the stop token, through the
    // stop_token overload of wait_for, or the timeout ends the wait.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Returns early only when stop is requested (the predicate); spurious wake-ups wait on.
    wake.wait_for(lock, stop, duration, [] { return false; });
    throwIfStopped(stop);
}

} // namespace ostrel
