/*
 * These tests check that QtMainExecutor runs tasks on the Qt main loop, never inline from post.
 * Due tasks run in deadline order, and tasks with equal deadlines keep posting order. Cross-thread
 * post and sync run on the main thread; cancelled handles, stop and application quit drop their
 * tasks; postTo drops a task whose object has been deleted; and a throwing task does not block
 * later ones. spinUntil drives the loop from the test thread, so every task runs inside one of its
 * processEvents passes.
 */
#include "OstrelApp/Desktop/QtMainExecutor.hpp"

#include "DesktopTestApp.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Runs the loop until done() holds or the limit passes; false on the limit.
template <class F>
bool spinUntil(F done, std::chrono::milliseconds limit = test::patience())
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // elapsed() is in milliseconds, matching limit.count(); a false return means the limit
        // passed.
        if (clock.elapsed() > limit.count())
            return false;
        // Each pass processes events for at most 5 ms, so done() is checked again at least that
        // often while events keep coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class QtMainExecutorTest : public ::testing::Test {
protected:
    void SetUp() override { test::desktopTestApp(); }
};

TEST_F(QtMainExecutorTest, EqualDeadlinesRunInPostingOrderAndDelaysByDeadline)
{
    QtMainExecutor executor;
    std::vector<int> order;
    executor.postAfter(30ms, [&] { order.push_back(4); });
    executor.post([&] { order.push_back(1); });
    executor.postAfter(0ms, [&] { order.push_back(2); });
    executor.postAfter(-5ms, [&] { order.push_back(3); });
    executor.postAfter(30ms, [&] { order.push_back(5); });
    executor.postAfter(10ms, [&] { order.push_back(6); });
    EXPECT_TRUE(order.empty()) << "never inline";
    ASSERT_TRUE(spinUntil([&] { return order.size() == 6; }));
    // 1, 2 and 3 are all due at once and run in posting order, so the -5 ms task is not put ahead
    // of the 0 ms one. Next come 6 at 10 ms, then the two 30 ms tasks in posting order, 4 and then
    // 5.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 6, 4, 5}));
}

TEST_F(QtMainExecutorTest, ManyEqualDeadlinesKeepTheirOrder)
{
    QtMainExecutor executor;
    std::vector<int> order;
    // Deadlines computed from one instant: same deadline, posting order decides.
    for (int i = 0; i < 200; ++i)
        executor.postAfter(i % 2 ? 5ms : 0ms, [&order, i] { order.push_back(i); });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 200; }));
    for (size_t i = 1; i < 100; ++i)
        EXPECT_LT(order[i - 1], order[i]);
    for (size_t i = 101; i < 200; ++i)
        EXPECT_LT(order[i - 1], order[i]);
}

TEST_F(QtMainExecutorTest, PostFromATaskRunsOnTheNextTurn)
{
    QtMainExecutor executor;
    std::vector<int> order;
    executor.post([&] {
        order.push_back(1);
        // A task posted from inside a running task is queued behind 2, which was already waiting.
        executor.post([&] { order.push_back(3); });
    });
    executor.post([&] { order.push_back(2); });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(QtMainExecutorTest, CrossThreadPostAndSyncRunOnTheMainThread)
{
    QtMainExecutor executor;
    std::atomic<int> onMain{0};
    std::atomic<int> ran{0};
    std::atomic<bool> workerDone{false};
    int syncValue = 0;
    std::thread worker([&] {
        EXPECT_FALSE(executor.isCurrent());
        for (int i = 0; i < 100; ++i)
            executor.post([&] {
                ran++;
                if (executor.isCurrent())
                    onMain++;
            });
        // sync blocks the worker until its task has run on the main thread, after all hundred
        // earlier posts, so it sees ran equal to 100.
        executor.sync([&] { syncValue = ran.load(); });
        workerDone = true;
    });
    ASSERT_TRUE(spinUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_EQ(syncValue, 100) << "sync runs after what was posted before it";
    EXPECT_EQ(onMain.load(), 100);
}

TEST_F(QtMainExecutorTest, SyncOnTheMainThreadRunsInline)
{
    QtMainExecutor executor;
    bool ran = false;
    EXPECT_TRUE(executor.isCurrent());
    // On the main thread, sync runs its task at once without turning the loop.
    executor.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(QtMainExecutorTest, CancelledTasksNeverRunAndLeaveNothingArmed)
{
    QtMainExecutor executor;
    int ran = 0;
    auto first = executor.postAfter(20ms, [&] { ran += 1; });
    auto second = executor.postAfter(40ms, [&] { ran += 10; });
    executor.postAfter(30ms, [&] { ran += 100; });
    first.cancel();
    second.cancel();
    // Only the 30 ms task can make ran non-zero; the cancelled ones were due at 20 ms and 40 ms.
    ASSERT_TRUE(spinUntil([&] { return ran != 0; }));
    EXPECT_TRUE(spinUntil([&] { return executor.queuedCount() == 0 && !executor.isTimerArmed(); }));
    // Spinning past 80 ms goes beyond the cancelled 40 ms deadline, so ran staying at 100 shows
    // neither cancelled task ran late.
    ASSERT_TRUE(test::spinPast(80ms));
    EXPECT_EQ(ran, 100);
}

TEST_F(QtMainExecutorTest, NothingIsArmedWhileNothingIsDue)
{
    QtMainExecutor executor;
    EXPECT_FALSE(executor.isTimerArmed());
    bool ran = false;
    executor.post([&] { ran = true; });
    ASSERT_TRUE(spinUntil([&] { return ran; }));
    EXPECT_TRUE(spinUntil([&] { return !executor.isTimerArmed(); }));
    // A task due in 10 s arms the timer. Once it is cancelled, the next turn must drop it and
    // leave the timer disarmed.
    auto handle = executor.postAfter(10s, [] {});
    ASSERT_TRUE(spinUntil([&] { return executor.isTimerArmed(); }));
    handle.cancel();
    // A cancelled far head is passed over at the next turn.
    bool later = false;
    executor.post([&] { later = true; });
    ASSERT_TRUE(spinUntil([&] { return later; }));
    EXPECT_TRUE(spinUntil([&] { return !executor.isTimerArmed() && executor.queuedCount() == 0; }));
}

TEST_F(QtMainExecutorTest, AfterStopPostsAreDroppedAndSyncReturns)
{
    QtMainExecutor executor;
    int ran = 0;
    executor.post([&] { ran++; });
    executor.postAfter(5ms, [&] { ran++; });
    // stop also drops tasks posted before it: both earlier posts never run and the queue ends up
    // empty.
    executor.stop();
    executor.post([&] { ran++; });
    std::thread worker([&] { executor.sync([&] { ran++; }); });
    worker.join(); // returns at once, without the loop running
    ASSERT_TRUE(test::spinPast(30ms));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(executor.queuedCount(), 0u);
}

TEST_F(QtMainExecutorTest, SyncWaitingWhenTheLoopEndsIsReleased)
{
    QtMainExecutor executor;
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    bool ran = false;
    // Block the main thread in a task until the worker's sync is queued, then stop.
    std::thread worker([&] {
        while (!entered)
            std::this_thread::sleep_for(1ms);
        executor.sync([&] { ran = true; });
        returned = true;
    });
    // The main thread stays inside this task until the worker's sync has queued, then stops. The
    // waiting sync must return without its task having run.
    executor.post([&] {
        entered = true;
        while (executor.queuedCount() == 0)
            std::this_thread::sleep_for(1ms);
        executor.stop();
    });
    ASSERT_TRUE(spinUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_FALSE(ran);
}

TEST_F(QtMainExecutorTest, QuittingTheApplicationStopsTheExecutor)
{
    QtMainExecutor executor;
    // Quitting from inside exec makes the executor stop; posts made after that are dropped.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_TRUE(executor.isStopped());
    bool ran = false;
    executor.post([&] { ran = true; });
    ASSERT_TRUE(test::spinPast(0ms));
    EXPECT_FALSE(ran);
}

TEST_F(QtMainExecutorTest, PostToDropsTheTaskOnceItsObjectIsGone)
{
    QtMainExecutor executor;
    auto* kept = new QObject;
    auto* gone = new QObject;
    int ran = 0;
    // The worker only posts; gone is deleted before the loop runs, so its task is dropped. last is
    // posted after both, so by the time it runs they have had their turn.
    std::thread worker([&] {
        executor.postTo(kept, [&] { ran += 1; });
        executor.postTo(gone, [&] { ran += 10; });
    });
    worker.join();
    delete gone;
    bool last = false;
    executor.post([&] { last = true; });
    ASSERT_TRUE(spinUntil([&] { return last; }));
    EXPECT_EQ(ran, 1);
    delete kept;
}

TEST_F(QtMainExecutorTest, AThrowingTaskDoesNotStopTheQueue)
{
    QtMainExecutor executor;
    bool after = false;
    // The exception must not keep the next queued task from running.
    executor.post([] { throw std::runtime_error("boom"); });
    executor.post([&] { after = true; });
    EXPECT_TRUE(spinUntil([&] { return after; }));
}

} // namespace
