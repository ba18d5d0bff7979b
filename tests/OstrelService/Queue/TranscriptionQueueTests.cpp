#include "OstrelService/Queue/TranscriptionQueue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <vector>

using namespace ostrel;
using Progress = TranscriptionQueue::Progress;

namespace {

// Collects progress events (they arrive on the queue's thread).
struct Events {
    std::mutex lock;
    std::vector<Progress> list;
    void add(const Progress& p)
    {
        std::lock_guard guard(lock);
        list.push_back(p);
    }
    std::vector<Progress> all()
    {
        std::lock_guard guard(lock);
        return list;
    }
};

// A job body that waits until released (or cancelled) and records what it saw.
struct Door {
    std::mutex lock;
    std::condition_variable_any cv;
    bool open = false;
    bool entered = false;
    void release()
    {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        cv.notify_all();
    }
    void waitEntered()
    {
        std::unique_lock guard(lock);
        cv.wait(guard, [&] { return entered; });
    }
    void pass(std::stop_token stop)
    {
        std::unique_lock guard(lock);
        entered = true;
        cv.notify_all();
        cv.wait(guard, stop, [&] { return open; });
    }
};

} // namespace

TEST(TranscriptionQueue, JobsRunInOrderWithProgress)
{
    TranscriptionQueue queue;
    Events events;
    queue.subscribe([&](const Progress& p) { events.add(p); });
    Door first;
    std::mutex orderLock;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        std::lock_guard guard(orderLock);
        order.push_back(std::move(name));
    };
    queue.enqueue("a", [&](std::stop_token stop) {
        first.pass(stop);
        record("a");
    });
    first.waitEntered();
    queue.enqueue("b", [&](std::stop_token) { record("b"); });
    queue.enqueue("c", [&](std::stop_token) { record("c"); });
    first.release();
    queue.waitUntilIdle();

    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(events.all(), (std::vector<Progress>{{1, 1, "a", 0},
                                                   {1, 3, "a", 1},
                                                   {2, 3, "b", 0},
                                                   {2, 3, "b", 1},
                                                   {3, 3, "c", 0},
                                                   {3, 3, "c", 1}}));
    // Counters run on across batches.
    queue.enqueue("d", [](std::stop_token) {});
    queue.waitUntilIdle();
    EXPECT_EQ(events.all().back(), (Progress{4, 4, "d", 1}));
    EXPECT_EQ(queue.completedTotal(), 4);
}

TEST(TranscriptionQueue, CancelAllReachesTheRunningAndEveryWaitingJobOnly)
{
    TranscriptionQueue queue;
    Door running;
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> seen; // job, cancelled at its start
    auto note = [&](std::string name, bool cancelled) {
        std::lock_guard guard(lock);
        seen.emplace_back(std::move(name), cancelled);
    };
    queue.enqueue("2", [&](std::stop_token stop) {
        running.pass(stop); // only cancellation ends it
        note("2", stop.stop_requested());
    });
    running.waitEntered();
    queue.enqueue("3", [&](std::stop_token stop) { note("3", stop.stop_requested()); });
    queue.enqueue("4", [&](std::stop_token stop) { note("4", stop.stop_requested()); });
    queue.cancelAll();
    queue.enqueue("5", [&](std::stop_token stop) { note("5", stop.stop_requested()); });
    queue.waitUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"2", true}, {"3", true}, {"4", true}, {"5", false}}));
}

TEST(TranscriptionQueue, CancelAllOnAnIdleQueueCancelsNothingLater)
{
    TranscriptionQueue queue;
    queue.cancelAll();
    bool cancelled = true;
    queue.enqueue("x", [&](std::stop_token stop) { cancelled = stop.stop_requested(); });
    queue.waitUntilIdle();
    EXPECT_FALSE(cancelled);
}

TEST(TranscriptionQueue, CancelCurrentLeavesWaitingJobsAlone)
{
    TranscriptionQueue queue;
    Door running;
    bool secondCancelled = true;
    queue.enqueue("1", [&](std::stop_token stop) { running.pass(stop); });
    running.waitEntered();
    queue.enqueue("2", [&](std::stop_token stop) { secondCancelled = stop.stop_requested(); });
    queue.cancelCurrent();
    queue.waitUntilIdle();
    EXPECT_FALSE(secondCancelled);
}

TEST(TranscriptionQueue, IdleWaitAndLateSubscription)
{
    TranscriptionQueue queue;
    queue.waitUntilIdle(); // idle: returns at once
    queue.enqueue("early", [](std::stop_token) {});
    queue.waitUntilIdle();
    Events events;
    const int token = queue.subscribe([&](const Progress& p) { events.add(p); });
    queue.enqueue("late", [](std::stop_token) {});
    queue.waitUntilIdle();
    queue.unsubscribe(token);
    queue.enqueue("unseen", [](std::stop_token) {});
    queue.waitUntilIdle();
    EXPECT_EQ(events.all(), (std::vector<Progress>{{2, 2, "late", 0}, {2, 2, "late", 1}}));
}

TEST(TranscriptionQueue, AnEscapingErrorDoesNotStopTheQueue)
{
    TranscriptionQueue queue;
    bool ran = false;
    queue.enqueue("bad", [](std::stop_token) { throw std::runtime_error("boom"); });
    queue.enqueue("good", [&](std::stop_token) { ran = true; });
    queue.waitUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(TranscriptionQueue, ManyThreadsEnqueueAndCancel)
{
    TranscriptionQueue queue;
    std::atomic<int> ran{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                queue.enqueue("j", [&](std::stop_token) { ++ran; });
                if (i % 10 == t)
                    queue.cancelAll();
            }
        });
    threads.clear();
    queue.waitUntilIdle();
    EXPECT_EQ(ran.load(), 100); // cancelled jobs still run
    EXPECT_EQ(queue.completedTotal(), 100);
}
