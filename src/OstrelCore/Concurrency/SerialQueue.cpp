/*
 * Runs the queue's thread loop over a State that the queue and its thread share. post, postAfter
 * and sync add work under State's lock and wake the loop. The loop moves due delayed tasks to the
 * ready line, runs ready tasks one at a time with the lock released, and sleeps until it is woken
 * or the next deadline comes. Destruction sets stopping, which refuses new work, and the loop
 * drains the ready line before it ends.
 */
#include "OstrelCore/Concurrency/SerialQueue.hpp"

#include <pthread.h>

#include <stdexcept>

namespace ostrel {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>())
{
    thread_ = std::thread([state = state_] { run(state); });
    // Example: a 20-character label names the thread after its characters 6 to 20.
    const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // destroyed by one of its own tasks: the loop ends by itself on the shared state
    else
        thread_.join();
}

void SerialQueue::post(Task task)
{
    {
        std::lock_guard guard(state_->lock);
        if (state_->stopping)
            return;
        state_->ready.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

TaskHandle SerialQueue::postAfter(std::chrono::nanoseconds delay, Task task)
{
    TaskHandle handle = TaskHandle::make();
    // A negative delay counts as zero, so the task is due at the loop's next pass.
    if (delay < std::chrono::nanoseconds(0))
        delay = std::chrono::nanoseconds(0);
    {
        std::lock_guard guard(state_->lock);
        if (state_->stopping) {
            handle.cancel();
            return handle;
        }
        // sequence orders tasks that share a deadline by the order they were posted.
        state_->delayed.insert(Delayed{Clock::now() + delay, state_->sequence++, std::move(task), handle});
    }
    state_->wake.notify_one();
    return handle;
}

void SerialQueue::sync(Task task)
{
    // On the queue's own thread a queued task would wait for itself forever, so it runs inline.
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> finished;
    auto future = finished.get_future();
    {
        std::lock_guard guard(state_->lock);
        if (state_->stopping)
            throw std::logic_error("sync on a serial queue that is shutting down: " + label_);
        // Capturing by reference works because this frame waits on the future until the task has
        // run.
        state_->ready.push_back([&] {
            task();
            finished.set_value();
        });
    }
    state_->wake.notify_one();
    future.wait();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

// Static and given the state alone: a task may destroy the queue, after which
// only the state is left.
void SerialQueue::run(const std::shared_ptr<State>& state)
{
    State& s = *state;
    std::unique_lock lock(s.lock);
    for (;;) {
        // Due delayed tasks join the ready line in deadline order.
        const auto now = Clock::now();
        while (!s.delayed.empty() && s.delayed.begin()->due <= now) {
            auto node = s.delayed.extract(s.delayed.begin());
            if (!node.value().handle.isCancelled()) {
                // The handle is checked again when the task runs, because a cancel can come after
                // the task has moved to the ready line.
                s.ready.push_back([task = std::move(node.value().task), handle = node.value().handle] {
                    if (!handle.isCancelled())
                        task();
                });
            }
        }
        if (!s.ready.empty()) {
            Task task = std::move(s.ready.front());
            s.ready.pop_front();
            lock.unlock();
            task();
            task = nullptr; // captured state dies outside the lock
            lock.lock();
            continue;
        }
        // Reached only with an empty ready line, so posted work drains first; delayed tasks that
        // are still waiting are dropped.
        if (s.stopping)
            return;
        if (s.delayed.empty())
            s.wake.wait(lock);
        else
            s.wake.wait_until(lock, s.delayed.begin()->due);
    }
}

} // namespace ostrel
