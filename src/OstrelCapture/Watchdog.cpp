/*
 * At most one expiry is pending. Both arm and cancel withdraw the current token under the lock
 * before they replace or drop it.
 */
#include "OstrelCapture/Watchdog.hpp"

namespace ostrel {
namespace {

class DispatchWatchdogToken final : public WatchdogCancelable {
public:
    explicit DispatchWatchdogToken(TaskHandle item) : item_(std::move(item)) {}
    void cancel() override { item_.cancel(); }

private:
    const TaskHandle item_;
};

} // namespace

Watchdog::Watchdog(Schedule schedule) : schedule_(std::move(schedule)) {}

void Watchdog::arm(double after, Expiry onExpire)
{
    std::lock_guard guard(lock_);
    if (current_)
        current_->cancel();
    // If schedule_ ran the expiry itself and the expiry then called arm or cancel, the same thread
    // would lock lock_ a second time, which std::mutex does not allow.
    current_ = schedule_(after, std::move(onExpire));
}

void Watchdog::cancel()
{
    std::lock_guard guard(lock_);
    if (current_)
        current_->cancel();
    current_.reset();
}

Watchdog::Schedule Watchdog::dispatchSchedule(Executor& queue)
{
    return [&queue](double delaySeconds, Expiry onExpire) -> std::unique_ptr<WatchdogCancelable> {
        return std::make_unique<DispatchWatchdogToken>(queue.postAfter(delayFromSeconds(delaySeconds), std::move(onExpire)));
    };
}

} // namespace ostrel
