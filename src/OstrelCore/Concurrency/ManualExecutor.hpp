// An executor with virtual time for tests: nothing runs until the test says
// so, and time moves only through advance(). It is also the monotonic clock
// that the code under test reads, so timers and time stamps agree.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Concurrency/MonotonicClock.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

namespace ostrel {

class ManualExecutor final : public Executor, public MonotonicClock {
public:
    // Virtual time starts at `start`; the creating thread is the one that
    // drives it (isCurrent() is true there).
    explicit ManualExecutor(std::chrono::nanoseconds start = std::chrono::seconds(1000));

    void post(Task task) override;
    TaskHandle postAfter(std::chrono::nanoseconds delay, Task task) override;
    // On the driving thread: runs the tasks already due, then the task.
    void sync(Task task) override;
    bool isCurrent() const override;
    std::chrono::nanoseconds now() const override;

    // Runs every task due now, including those they post for now; returns how many ran.
    int runUntilIdle();
    // Moves time forward, running each task when its deadline is reached (in
    // deadline order, then posting order); time ends at now + d.
    int advance(std::chrono::nanoseconds d);
    int advanceSeconds(double seconds);
    // Tasks posted and not yet run nor cancelled.
    int pending() const;
    // Deadline of the next pending task, if any.
    std::optional<std::chrono::nanoseconds> nextDeadline() const;

private:
    struct Entry {
        std::chrono::nanoseconds due;
        uint64_t sequence;
        mutable Task task;
        TaskHandle handle;
        bool operator<(const Entry& o) const { return due != o.due ? due < o.due : sequence < o.sequence; }
    };
    bool runOneDueBy(std::chrono::nanoseconds limit);
    void runCounted(const Task& task);

    mutable std::mutex lock_;
    std::set<Entry> queue_;
    std::chrono::nanoseconds now_;
    uint64_t sequence_ = 0;
    const std::thread::id driver_;
    std::atomic<int> depth_{0}; // tasks running now
};

} // namespace ostrel
