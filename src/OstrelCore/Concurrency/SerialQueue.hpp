// One named thread that runs tasks one at a time in the order they were
// posted, plus delayed tasks that can be withdrawn. The owner of the queue
// owns the thread; destroying the queue runs what was already posted (so no
// sync() caller is left waiting), drops pending delayed tasks and joins.
// A queue destroyed by one of its own tasks cannot join itself: its thread
// holds the queue's state, so it finishes the posted tasks on its own and
// never touches the destroyed queue.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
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

    // Everything the thread touches; shared with it, so it outlives a queue
    // that one of its own tasks destroys.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<Task> ready;
        std::set<Delayed> delayed;
        uint64_t sequence = 0;
        bool stopping = false;
    };

    static void run(const std::shared_ptr<State>& state);

    const std::string label_;
    const std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace ostrel
