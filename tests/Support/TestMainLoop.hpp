// The test thread as the application's main thread: tasks posted from any
// thread wait in a queue until the test runs them, and the test can block
// (on a condition variable, never a sleep) until a condition holds.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ostrel::test {

class TestMainLoop final : public Executor {
public:
    void post(Task task) override
    {
        std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
        wake_.notify_all();
    }
    TaskHandle postAfter(std::chrono::nanoseconds, Task task) override
    {
        post(std::move(task));
        return {};
    }
    void sync(Task task) override { task(); }
    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }

    // Runs the tasks queued now; returns how many ran.
    int runPending()
    {
        int count = 0;
        while (auto task = take(false)) {
            task();
            ++count;
        }
        return count;
    }

    // Runs tasks as they arrive until `done()` holds.
    template <class Predicate>
    void runUntil(Predicate done)
    {
        runPending();
        while (!done())
            take(true)();
    }

private:
    Task take(bool wait)
    {
        std::unique_lock guard(lock_);
        if (wait)
            wake_.wait(guard, [this] { return !tasks_.empty(); });
        if (tasks_.empty())
            return {};
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        return task;
    }

    const std::thread::id owner_ = std::this_thread::get_id();
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
};

} // namespace ostrel::test
