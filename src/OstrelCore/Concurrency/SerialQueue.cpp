#include "OstrelCore/Concurrency/SerialQueue.hpp"

#include <pthread.h>

#include <stdexcept>

namespace ostrel {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label))
{
    thread_ = std::thread([this] { run(); });
    const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // destroyed by one of its own tasks: the loop ends by itself
    else
        thread_.join();
}

void SerialQueue::post(Task task)
{
    {
        std::lock_guard guard(lock_);
        if (stopping_)
            return;
        ready_.push_back(std::move(task));
    }
    wake_.notify_one();
}

TaskHandle SerialQueue::postAfter(std::chrono::nanoseconds delay, Task task)
{
    TaskHandle handle = TaskHandle::make();
    if (delay < std::chrono::nanoseconds(0))
        delay = std::chrono::nanoseconds(0);
    {
        std::lock_guard guard(lock_);
        if (stopping_) {
            handle.cancel();
            return handle;
        }
        delayed_.insert(Delayed{Clock::now() + delay, sequence_++, std::move(task), handle});
    }
    wake_.notify_one();
    return handle;
}

void SerialQueue::sync(Task task)
{
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> finished;
    auto future = finished.get_future();
    {
        std::lock_guard guard(lock_);
        if (stopping_)
            throw std::logic_error("sync on a serial queue that is shutting down: " + label_);
        ready_.push_back([&] {
            task();
            finished.set_value();
        });
    }
    wake_.notify_one();
    future.wait();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::run()
{
    std::unique_lock lock(lock_);
    for (;;) {
        // Due delayed tasks join the ready line in deadline order.
        const auto now = Clock::now();
        while (!delayed_.empty() && delayed_.begin()->due <= now) {
            auto node = delayed_.extract(delayed_.begin());
            if (!node.value().handle.isCancelled()) {
                ready_.push_back([task = std::move(node.value().task), handle = node.value().handle] {
                    if (!handle.isCancelled())
                        task();
                });
            }
        }
        if (!ready_.empty()) {
            Task task = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            task();
            task = nullptr; // captured state dies outside the lock
            lock.lock();
            continue;
        }
        if (stopping_)
            return;
        if (delayed_.empty())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, delayed_.begin()->due);
    }
}

} // namespace ostrel
