/*
 * Implements the shared cancel flag behind TaskHandle and the conversion from seconds to
 * nanoseconds.
 */
#include "OstrelCore/Concurrency/Executor.hpp"

#include <cmath>

namespace ostrel {

TaskHandle TaskHandle::make() { return TaskHandle(std::make_shared<std::atomic<bool>>(false)); }

// A default-constructed handle has no flag: cancel does nothing, and isCancelled reports false.
void TaskHandle::cancel() const
{
    if (flag_)
        flag_->store(true, std::memory_order_release);
}

bool TaskHandle::isCancelled() const { return flag_ && flag_->load(std::memory_order_acquire); }

std::chrono::nanoseconds delayFromSeconds(double seconds)
{
    // A century keeps every deadline (now + delay) far inside int64 nanoseconds.
    constexpr double cap = 100.0 * 365.25 * 24 * 3600;
    if (std::isnan(seconds) || seconds <= 0)
        return std::chrono::nanoseconds(0);
    // Example: 1.5 gives 1500000000 ns. +infinity passes the NaN check and is capped at 3155760000
    // s, about 3.16e18 ns, well under int64's 9.22e18.
    if (seconds >= cap)
        seconds = cap;
    return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}

} // namespace ostrel
