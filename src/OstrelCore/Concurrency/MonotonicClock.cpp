/*
 * Supplies the process-wide monotonic clock: one instance reads std::chrono::steady_clock and
 * gives its time since that clock's epoch in nanoseconds.
 */
#include "OstrelCore/Concurrency/MonotonicClock.hpp"

namespace ostrel {
namespace {

class SystemMonotonicClock final : public MonotonicClock {
public:
    std::chrono::nanoseconds now() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

} // namespace

const MonotonicClock& MonotonicClock::system()
{
    // Built once, on first use.
    static const SystemMonotonicClock clock;
    return clock;
}

} // namespace ostrel
