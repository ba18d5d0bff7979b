// A door that fake engine calls wait at until a test opens it (or the call
// is cancelled), plus a count of the calls that reached it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace ostrel {

class FakeGate {
public:
    void open();
    bool isOpen() const;
    // Counts the arrival, then waits until open; false when STOP ended the wait.
    bool pass(const std::stop_token& stop);
    // Blocks until COUNT calls have arrived in total.
    void waitForArrivals(int count) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable_any changed_;
    bool open_ = false;
    int arrivals_ = 0;
};

// Sleeps DELAY, then waits at GATE (when there is one); throws the
// cancellation error when STOP cuts either short. Shared by the fake engines.
void fakeWait(std::chrono::milliseconds delay, const std::shared_ptr<FakeGate>& gate, const std::stop_token& stop);

} // namespace ostrel
