/*
 * Runs test tasks in virtual time. Tasks wait in a set ordered by deadline, then by posting
 * sequence, and run one at a time when the driver calls runUntilIdle, advance or sync. The mutex
 * guards the queue, the time and the sequence, but it is released before each task runs. Cancelled
 * entries stay queued until reached and are then dropped. depth_ tells sync whether it is nested
 * inside a task.
 */
#include "OstrelCore/Concurrency/ManualExecutor.hpp"

namespace ostrel {
namespace {

// The destructor lowers the count even when the task throws.
struct DepthGuard {
    std::atomic<int>& depth;
    explicit DepthGuard(std::atomic<int>& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

} // namespace

ManualExecutor::ManualExecutor(std::chrono::nanoseconds start) : now_(start), driver_(std::this_thread::get_id()) {}

void ManualExecutor::post(Task task) { postAfter(std::chrono::nanoseconds(0), std::move(task)); }

TaskHandle ManualExecutor::postAfter(std::chrono::nanoseconds delay, Task task)
{
    TaskHandle handle = TaskHandle::make();
    // The clamp keeps a deadline from being earlier than now.
    if (delay < std::chrono::nanoseconds(0))
        delay = std::chrono::nanoseconds(0);
    std::lock_guard guard(lock_);
    // sequence_ breaks ties between equal deadlines, so tasks due together run in posting order.
    queue_.insert(Entry{now_ + delay, sequence_++, std::move(task), handle});
    return handle;
}

void ManualExecutor::sync(Task task)
{
    // Outside a task, the driver first catches up with what a real queue
    // would already have run; inside one, it simply runs inline.
    if (std::this_thread::get_id() == driver_ && depth_ == 0)
        runUntilIdle();
    // Counting this task makes a sync called from inside it run inline instead of draining the
    // queue again.
    runCounted(task);
}

void ManualExecutor::runCounted(const Task& task)
{
    DepthGuard guard(depth_);
    task();
}

bool ManualExecutor::isCurrent() const { return std::this_thread::get_id() == driver_; }

std::chrono::nanoseconds ManualExecutor::now() const
{
    std::lock_guard guard(lock_);
    return now_;
}

// Time moves only forward, to the deadline of the task being run. Example: at now 1000 s with
// entries at 1002 and 1005, advance(3 s) runs the first at 1002, leaves the second, and ends at
// 1003.
bool ManualExecutor::runOneDueBy(std::chrono::nanoseconds limit)
{
    Task task;
    {
        std::lock_guard guard(lock_);
        for (;;) {
            if (queue_.empty() || queue_.begin()->due > limit)
                return false;
            auto node = queue_.extract(queue_.begin());
            if (node.value().handle.isCancelled())
                continue;
            if (node.value().due > now_)
                now_ = node.value().due;
            task = std::move(node.value().task);
            break;
        }
    }
    // The task runs outside the lock, so it may post work or read now() without blocking on the
    // mutex.
    runCounted(task);
    return true;
}

int ManualExecutor::runUntilIdle()
{
    int count = 0;
    // The limit is the current time, so tasks posted for later stay queued.
    while (runOneDueBy(now()))
        ++count;
    return count;
}

int ManualExecutor::advance(std::chrono::nanoseconds d)
{
    // The target is fixed before the loop, and a negative d counts as zero. Tasks posted during
    // the loop with deadlines up to the target still run in this call.
    const auto target = now() + std::max(d, std::chrono::nanoseconds(0));
    int count = 0;
    while (runOneDueBy(target))
        ++count;
    std::lock_guard guard(lock_);
    // Time reaches the target even when no task ran, but it never moves back.
    if (now_ < target)
        now_ = target;
    return count;
}

// Passing through delayFromSeconds means NaN or a negative value moves no time.
int ManualExecutor::advanceSeconds(double seconds) { return advance(delayFromSeconds(seconds)); }

int ManualExecutor::pending() const
{
    std::lock_guard guard(lock_);
    int count = 0;
    // Cancelled entries stay in the set until reached, so they are skipped here.
    for (const auto& e : queue_)
        count += e.handle.isCancelled() ? 0 : 1;
    return count;
}

std::optional<std::chrono::nanoseconds> ManualExecutor::nextDeadline() const
{
    std::lock_guard guard(lock_);
    // The set is ordered by deadline, so the first entry that is not cancelled is the earliest.
    for (const auto& e : queue_)
        if (!e.handle.isCancelled())
            return e.due;
    return std::nullopt;
}

} // namespace ostrel
