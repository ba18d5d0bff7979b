// Ends the service a fixed time after its last connection has gone, or after
// its start when none ever came, whatever is still running; a new connection
// in the meantime disarms the timer. Connections are counted in and out once each.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"

#include <chrono>
#include <functional>
#include <mutex>

namespace ostrel {

class IdleExit {
public:
    // `exit` runs on `executor` when the delay passes with no connection;
    // the timer is armed at once.
    IdleExit(Executor& executor, std::chrono::milliseconds delay, std::function<void()> exit);
    ~IdleExit();

    void connectionOpened();
    void connectionClosed();

    // 120 s, or OSTREL_SERVICE_EXIT_SECONDS for tests.
    static std::chrono::milliseconds configuredDelay();

private:
    void armLocked();

    Executor& executor_;
    const std::chrono::milliseconds delay_;
    const std::function<void()> exit_;
    std::mutex lock_;
    int64_t active_ = 0;
    TaskHandle timer_; // the armed exit; a default handle cancels nothing
};

} // namespace ostrel
