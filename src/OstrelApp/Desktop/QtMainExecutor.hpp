// The core's Executor on the Qt main loop, so the application's logic runs on
// the main thread exactly as it does on a ManualExecutor in its tests.
// One queue ordered by (deadline, posting order) under one precise timer:
// a timer per task would let equal deadlines run out of order. Nothing is
// armed while nothing is due. Posting is safe from any thread; a task never
// runs inside post. Once the loop has ended (or stop() was called) posts are
// dropped and sync returns at once.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"

#include <cstddef>
#include <memory>

class QObject;

namespace ostrel {

class QtMainExecutor final : public Executor {
public:
    // On the main thread, once the QCoreApplication exists.
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(Task task) override;
    TaskHandle postAfter(std::chrono::nanoseconds delay, Task task) override;
    // Inline on the main thread; else waits until the task has run or was dropped.
    void sync(Task task) override;
    bool isCurrent() const override;

    // A worker-to-main hop tied to a QObject: dropped once the object is gone.
    void postTo(QObject* context, Task task);

    // Drops what is queued and everything posted later; also done when the
    // application's loop ends.
    void stop();
    bool isStopped() const;

    // For tests: tasks queued (cancelled ones included until they are passed),
    // and whether the timer is armed.
    std::size_t queuedCount() const;
    bool isTimerArmed() const;

private:
    class Impl;
    Impl* impl_; // a QObject owned by this executor, living on the main thread
};

} // namespace ostrel
