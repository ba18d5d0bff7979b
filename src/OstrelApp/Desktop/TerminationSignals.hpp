// SIGTERM, SIGINT and SIGHUP as events on the Qt loop, read through a
// signalfd. block() must run before any thread starts, so every thread
// inherits the mask and no handler ever runs on a random thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

class TerminationSignals {
public:
    // Blocks the three signals in the calling thread (and threads it starts later).
    static void block();
    // Before the loop runs: waits up to `limit` for one of the three
    // (blocked) signals; true when one came, which is then taken.
    static bool waitFor(std::chrono::milliseconds limit);

    // Starts watching on the main loop; onSignal gets the signal number.
    explicit TerminationSignals(std::function<void(int)> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    bool isWatching() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace ostrel
