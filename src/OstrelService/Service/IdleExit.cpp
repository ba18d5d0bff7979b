#include "OstrelService/Service/IdleExit.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <algorithm>

namespace ostrel {

IdleExit::IdleExit(Executor& executor, std::chrono::milliseconds delay, std::function<void()> exit,
                   std::function<bool()> clientWaiting)
    : executor_(executor), delay_(delay), exit_(std::move(exit)), clientWaiting_(std::move(clientWaiting))
{
}

IdleExit::~IdleExit()
{
    std::lock_guard guard(lock_);
    timer_.cancel();
}

void IdleExit::start()
{
    // Armed only once clients can be served: a start-up slower than the
    // delay never ends a service that a client is already waiting for.
    std::lock_guard guard(lock_);
    started_ = true;
    if (active_ <= 0) // a service that no client ever reaches ends too
        armLocked(reached_ ? delay_ : std::max<std::chrono::milliseconds>(delay_, firstClientWait));
}

bool IdleExit::connectionOpened()
{
    std::lock_guard guard(lock_);
    if (exiting_)
        return false;
    ++active_;
    reached_ = true;
    timer_.cancel();
    return true;
}

void IdleExit::connectionClosed()
{
    std::lock_guard guard(lock_);
    --active_;
    if (active_ <= 0 && started_ && !exiting_)
        armLocked(delay_);
}

void IdleExit::armLocked(std::chrono::milliseconds delay)
{
    timer_.cancel();
    timer_ = executor_.postAfter(delay, [this, delay] {
        {
            std::lock_guard guard(lock_);
            if (active_ > 0 || exiting_)
                return; // a connection came in while the timer fired
            if (clientWaiting_ && clientWaiting_()) {
                armLocked(delay); // its admission disarms this
                return;
            }
            exiting_ = true; // from here on every new connection is refused
        }
        ostrelLog("service agent: no clients for " + std::to_string(delay.count()) + " ms, exiting");
        exit_();
    });
}

} // namespace ostrel
