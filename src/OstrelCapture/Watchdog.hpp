// A single re-armable expiry timer: at most one expiry is pending, arming
// replaces it and cancel withdraws it. The capture coordinator times the
// wind-down of a recording with it. How an expiry is scheduled is injected.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace ostrel {

class WatchdogCancelable {
public:
    virtual ~WatchdogCancelable() = default;
    // Withdraws the expiry; one that already started still runs.
    virtual void cancel() = 0;
};

class Watchdog {
public:
    using Expiry = std::function<void()>;
    // Schedules one expiry after a delay in seconds. Called under the
    // watchdog's lock: it must never run the expiry before it returns.
    using Schedule = std::function<std::unique_ptr<WatchdogCancelable>(double delaySeconds, Expiry onExpire)>;

    explicit Watchdog(Schedule schedule);

    // Withdraws the pending expiry (if any) and schedules a new one.
    void arm(double after, Expiry onExpire);
    // Withdraws the pending expiry; nothing happens when none is pending.
    void cancel();

    // Schedules on an executor (a serial queue in the application). The
    // executor must outlive every schedule it makes.
    static Schedule dispatchSchedule(Executor& queue);

private:
    const Schedule schedule_;
    std::unique_ptr<WatchdogCancelable> current_;
    std::mutex lock_;
};

} // namespace ostrel
