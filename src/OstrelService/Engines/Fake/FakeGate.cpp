/*
 * One mutex and one condition variable serve both pass and waitForArrivals, so opening the gate
 * and each arrival wake every waiter to check its own condition again.
 */
#include "OstrelService/Engines/Fake/FakeGate.hpp"

#include "OstrelService/Engines/EngineCancellation.hpp"

namespace ostrel {

void FakeGate::open()
{
    {
        std::lock_guard lock(lock_);
        open_ = true;
    }
    changed_.notify_all();
}

bool FakeGate::isOpen() const
{
    std::lock_guard lock(lock_);
    return open_;
}

bool FakeGate::pass(const std::stop_token& stop)
{
    std::unique_lock lock(lock_);
    ++arrivals_;
    // Wakes callers of waitForArrivals, which sleep on the same variable, so they see the new
    // count.
    changed_.notify_all();
    // Returns the predicate's last value: true once the gate is open, false if the stop request
    // came first.
    return changed_.wait(lock, stop, [&] { return open_; });
}

void FakeGate::waitForArrivals(int count) const
{
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return arrivals_ >= count; });
}

void fakeWait(std::chrono::milliseconds delay, const std::shared_ptr<FakeGate>& gate, const std::stop_token& stop)
{
    if (delay.count() > 0) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is never true, so this returns only after the full delay or a stop
        // request; throwIfCancelled then tells the two apart.
        cv.wait_for(lock, stop, delay, [] { return false; });
    }
    throwIfCancelled(stop);
    // A false pass means the stop ended the wait, so this throw always fires on that path.
    if (gate && !gate->pass(stop))
        throwIfCancelled(stop);
}

} // namespace ostrel
