// One named thread that runs tasks one at a time in the order they were
// posted, plus delayed tasks that can be withdrawn. The owner of the queue
// owns the thread; destroying the queue runs what was already posted (so no
// sync() caller is left waiting), drops pending delayed tasks and joins.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace ostrel {

class SerialQueue final : public Executor {
public:
    // label: the queue's name ("com.vendrix.ostrel.callmonitor"); the thread
    // carries its last 15 characters, the most the kernel keeps.
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void post(Task task) override;
    TaskHandle postAfter(std::chrono::nanoseconds delay, Task task) override;
    void sync(Task task) override;
    bool isCurrent() const override;

private:
    using Clock = std::chrono::steady_clock;
    struct Delayed {
        Clock::time_point due;
        uint64_t sequence;
        mutable Task task;
        TaskHandle handle;
        bool operator<(const Delayed& o) const { return due != o.due ? due < o.due : sequence < o.sequence; }
    };

    void run();

    const std::string label_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::set<Delayed> delayed_;
    uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace ostrel
