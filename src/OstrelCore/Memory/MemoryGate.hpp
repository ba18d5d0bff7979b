// The service's check before a transcription: is there enough memory for a
// speech model? MemoryGate samples memory through a probe, compares it with a
// policy and either lets the caller through or holds it in a polling wait
// (cancellable) until memory clears. The Linux probe is in OstrelPlatform.
#pragma once

#include "OstrelCore/Settings/EngineKind.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>

namespace ostrel {

enum class MemoryPressure { normal, warning, critical };

struct MemorySnapshot {
    // What a failed reading reports: with it only pressure can hold a caller back.
    static constexpr std::uint64_t unknownAvailable = std::numeric_limits<std::uint64_t>::max();

    MemoryPressure pressure = MemoryPressure::normal;
    std::uint64_t availableBytes = unknownAvailable; // can be had without paging
    std::uint64_t totalBytes = 0;                    // physical memory of the machine
    std::uint64_t footprintBytes = 0;                // this process's resident size
    bool operator==(const MemorySnapshot&) const = default;
};

enum class MemoryGateReason { criticalPressure, lowAvailable };

struct MemoryGateDecision {
    std::optional<MemoryGateReason> waitReason; // nothing: proceed

    static MemoryGateDecision proceed() { return {}; }
    static MemoryGateDecision wait(MemoryGateReason reason) { return {reason}; }
    bool proceeds() const { return !waitReason; }
    bool operator==(const MemoryGateDecision&) const = default;
};

struct MemoryGatePolicy {
    std::uint64_t minimumAvailableBytes = 0;
    std::chrono::milliseconds pollInterval{0};
    bool operator==(const MemoryGatePolicy&) const = default;

    // 2,500,000,000 bytes (decimal), every 3 seconds.
    static MemoryGatePolicy standard();
    // whisper: as standard; gigaam: 1,200,000,000 bytes.
    static MemoryGatePolicy forEngine(EngineKind kind);
};

class MemoryGate {
public:
    using Probe = std::function<MemorySnapshot()>;
    // Waits for the duration; throws the cancellation error when `stop` is
    // requested meanwhile (or already).
    using Sleep = std::function<void(std::chrono::milliseconds, std::stop_token)>;

    MemoryGate(MemoryGatePolicy policy, Probe probe, Sleep sleep = sleepCancellably);

    // critical pressure → wait(criticalPressure); else fewer available bytes
    // than the minimum → wait(lowAvailable); else proceed. Warning never holds.
    MemoryGateDecision evaluate(const MemorySnapshot& snapshot, std::optional<MemoryGatePolicy> policy = {}) const;

    // Returns at once when memory is clear (no callbacks). Otherwise runs
    // beforeFirstWait once, reports true, samples every poll interval until
    // memory clears, reports false and returns. Throws the cancellation error
    // (OstrelError transcriptionCancelled) when `stop` is requested, and the
    // error of beforeFirstWait or the sleep. A wait cut short after `true`
    // never reports `false`: the caller clears its waiting state itself.
    void waitUntilClear(std::stop_token stop, std::optional<MemoryGatePolicy> policy,
                        const std::function<void(bool waiting)>& onWaitStateChange,
                        const std::function<void()>& beforeFirstWait = {}) const;

    const MemoryGatePolicy& policy() const { return policy_; }

    // Blocks on a condition variable that the stop token wakes: no busy wait.
    static void sleepCancellably(std::chrono::milliseconds duration, std::stop_token stop);

private:
    MemoryGatePolicy policy_;
    Probe probe_;
    Sleep sleep_;
};

} // namespace ostrel
