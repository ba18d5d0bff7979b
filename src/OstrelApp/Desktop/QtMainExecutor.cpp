#include "OstrelApp/Desktop/QtMainExecutor.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ostrel {

using Clock = std::chrono::steady_clock;

class QtMainExecutor::Impl final : public QObject {
public:
    Impl()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { service(); });
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { stop(); });
    }

    // Any thread. False when the executor has stopped (the task is dropped).
    bool enqueue(Clock::time_point deadline, Task task, TaskHandle handle)
    {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (stopped_)
                return false;
            const Key key{deadline, nextSequence_++};
            queue_.emplace(key, Entry{std::move(task), std::move(handle)});
            // Only a new earliest entry changes when the timer has to fire.
            if (queue_.begin()->first == key && !wakePending_) {
                wakePending_ = true;
                wake = true;
            }
        }
        if (wake)
            QMetaObject::invokeMethod(this, [this] { service(); }, Qt::QueuedConnection);
        return true;
    }

    void stop()
    {
        std::map<Key, Entry> dropped;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            dropped.swap(queue_);
        }
        if (QThread::currentThread() == thread())
            timer_.stop();
        // Dropped here, outside the lock: a waiting sync wakes as its task goes.
    }

    bool isStopped() const
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    std::size_t queuedCount() const
    {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    bool isTimerArmed() const { return timer_.isActive(); }

private:
    using Key = std::pair<Clock::time_point, std::uint64_t>;
    struct Entry {
        Task task;
        TaskHandle handle;
    };

    // Main thread: runs what is due (only what was posted before this turn:
    // a task posted now runs on the next turn), then arms the timer for the
    // earliest pending deadline, or leaves it off.
    void service()
    {
        std::unique_lock lock(mutex_);
        wakePending_ = false;
        const std::uint64_t limit = nextSequence_;
        const auto now = Clock::now();
        while (!stopped_ && !queue_.empty()) {
            auto head = queue_.begin();
            if (head->second.handle.isCancelled()) {
                auto entry = std::move(head->second);
                queue_.erase(head);
                lock.unlock();
                entry = {};
                lock.lock();
                continue;
            }
            if (head->first.first > now || head->first.second >= limit)
                break;
            Task task = std::move(head->second.task);
            queue_.erase(head);
            lock.unlock();
            run(task);
            task = nullptr;
            lock.lock();
        }
        arm(lock);
    }

    void arm(std::unique_lock<std::mutex>& lock)
    {
        // Cancelled heads need no wake-up.
        while (!queue_.empty() && queue_.begin()->second.handle.isCancelled()) {
            auto entry = std::move(queue_.begin()->second);
            queue_.erase(queue_.begin());
            lock.unlock();
            entry = {};
            lock.lock();
        }
        if (stopped_ || queue_.empty()) {
            lock.unlock();
            timer_.stop();
            return;
        }
        const auto wait = queue_.begin()->first.first - Clock::now();
        lock.unlock();
        // Whole milliseconds, rounded up: the timer must not fire before the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
        timer_.start(std::chrono::milliseconds(std::max<std::int64_t>(0, ms.count())));
    }

    static void run(Task& task)
    {
        // An exception must not unwind through the Qt event loop.
        try {
            if (task)
                task();
        } catch (const std::exception& e) {
            ostrelLog(std::string("app: main-thread task failed: ") + e.what());
        } catch (...) {
            ostrelLog("app: main-thread task failed");
        }
    }

    mutable std::mutex mutex_;
    std::map<Key, Entry> queue_;
    std::uint64_t nextSequence_ = 0;
    bool wakePending_ = false;
    bool stopped_ = false;
    QTimer timer_;
};

QtMainExecutor::QtMainExecutor()
    : impl_(new Impl)
{
}

QtMainExecutor::~QtMainExecutor()
{
    impl_->stop();
    delete impl_;
}

void QtMainExecutor::post(Task task) { impl_->enqueue(Clock::now(), std::move(task), {}); }

TaskHandle QtMainExecutor::postAfter(std::chrono::nanoseconds delay, Task task)
{
    auto handle = TaskHandle::make();
    const auto deadline = Clock::now() + std::max(delay, std::chrono::nanoseconds(0));
    impl_->enqueue(std::chrono::time_point_cast<Clock::duration>(deadline), std::move(task), handle);
    return handle;
}

void QtMainExecutor::sync(Task task)
{
    if (isCurrent()) {
        task();
        return;
    }
    // The promise lives in the queued task: if the task is dropped unrun
    // (stop, end of the loop) the promise breaks and the wait ends.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const bool queued = impl_->enqueue(Clock::now(), [task = std::move(task), done]() mutable {
        task();
        done->set_value();
    }, {});
    done.reset();
    if (queued)
        finished.wait();
}

bool QtMainExecutor::isCurrent() const { return QThread::currentThread() == impl_->thread(); }

void QtMainExecutor::postTo(QObject* context, Task task)
{
    post([guard = QPointer<QObject>(context), task = std::move(task)] {
        if (guard)
            task();
    });
}

void QtMainExecutor::stop() { impl_->stop(); }

bool QtMainExecutor::isStopped() const { return impl_->isStopped(); }

std::size_t QtMainExecutor::queuedCount() const { return impl_->queuedCount(); }

bool QtMainExecutor::isTimerArmed() const { return impl_->isTimerArmed(); }

} // namespace ostrel
