// Ends the service a fixed time after its last connection has gone, or after
// start() when none ever came (then at least `firstClientWait`), whatever is
// still running; a new connection in the meantime disarms the timer. Once the exit has begun no connection is
// let in any more, so the exit never drops a link it took.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"

#include <chrono>
#include <functional>
#include <mutex>

namespace ostrel {

class IdleExit {
public:
    // `exit` runs on `executor` when the delay passes with no connection.
    // Nothing is armed before start(). While `clientWaiting` says a client
    // has connected and waits to be let in, the delay starts again: the
    // kernel took its connection for this service, and an exit would drop
    // it unanswered (a loaded machine may run the timer first).
    IdleExit(Executor& executor, std::chrono::milliseconds delay, std::function<void()> exit,
             std::function<bool()> clientWaiting = {});
    ~IdleExit();

    // Arms the timer unless a connection is open: call once the service listens.
    void start();

    // A service no client has reached yet waits at least this long: the
    // client that started it connects as soon as it listens, yet on a busy
    // machine it may wait seconds for a CPU first, and a shorter delay would
    // end each service it starts before it connects.
    static constexpr std::chrono::seconds firstClientWait{10};
    // Counts a connection in and disarms the timer; false, counting nothing,
    // once the exit has begun: the connection must then be refused.
    bool connectionOpened();
    void connectionClosed();

private:
    void armLocked(std::chrono::milliseconds delay);

    Executor& executor_;
    const std::chrono::milliseconds delay_;
    const std::function<void()> exit_;
    const std::function<bool()> clientWaiting_;
    std::mutex lock_;
    int64_t active_ = 0;
    bool started_ = false;
    bool reached_ = false; // a connection ever came
    bool exiting_ = false;
    TaskHandle timer_; // the armed exit; a default handle cancels nothing
};

} // namespace ostrel
