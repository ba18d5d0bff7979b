#include "OstrelService/Service/IdleExit.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <cstdlib>

namespace ostrel {

IdleExit::IdleExit(Executor& executor, std::chrono::milliseconds delay, std::function<void()> exit)
    : executor_(executor), delay_(delay), exit_(std::move(exit))
{
    // Armed from the start: a service that no client ever reaches ends too.
    std::lock_guard guard(lock_);
    armLocked();
}

IdleExit::~IdleExit()
{
    std::lock_guard guard(lock_);
    timer_.cancel();
}

std::chrono::milliseconds IdleExit::configuredDelay()
{
    if (const char* seconds = std::getenv("OSTREL_SERVICE_EXIT_SECONDS")) {
        const double s = std::atof(seconds);
        if (s > 0 && s < 86400)
            return std::chrono::milliseconds(int64_t(s * 1000));
    }
    return std::chrono::seconds(120);
}

void IdleExit::connectionOpened()
{
    std::lock_guard guard(lock_);
    ++active_;
    timer_.cancel();
}

void IdleExit::connectionClosed()
{
    std::lock_guard guard(lock_);
    --active_;
    if (active_ <= 0)
        armLocked();
}

void IdleExit::armLocked()
{
    timer_.cancel();
    timer_ = executor_.postAfter(delay_, [this] {
        {
            std::lock_guard guard(lock_);
            if (active_ > 0)
                return; // a connection came in while the timer fired
        }
        ostrelLog("service agent: no clients for " + std::to_string(delay_.count() / 1000) + " s, exiting");
        exit_();
    });
}

} // namespace ostrel
