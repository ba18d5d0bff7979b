/*
 * Tests OneCallAtATime, which lets one callable run at a time and hands its result back to the
 * caller of run. The tests check four things: bodies never overlap under contention, and queued
 * callers get the turn in the order they arrived. A stop request removes a waiting caller with a
 * transcriptionCancelled OstrelError while the rest go on, and an exception thrown by a body still
 * frees the turn. The ordering tests first make one thread hold the turn behind a latch, then line
 * up waiters one by one before releasing it.
 */
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Concurrency/OneCallAtATime.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/ThreadState.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace ostrel;

TEST(OneCallAtATime, CallsNeverOverlap)
{
    OneCallAtATime turn;
    // inside counts bodies running right now; most keeps the highest count ever seen, raised by a
    // compare-exchange loop so concurrent raises never lose the larger value.
    std::atomic<int> inside{0}, most{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                turn.run(std::stop_token{}, [&] {
                    const int now = ++inside;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    // Yielding while inside widens the window in which an overlapping body would
                    // push inside to 2.
                    std::this_thread::yield();
                    --inside;
                });
        });
    // Clearing joins every jthread, so all 800 runs have finished before most is read.
    threads.clear();
    EXPECT_EQ(most.load(), 1);
}

TEST(OneCallAtATime, WaitersAreServedInArrivalOrderAndResultsReturn)
{
    OneCallAtATime turn;
    std::latch holding(1), release(1);
    std::jthread first([&] {
        turn.run(std::stop_token{}, [&] {
            holding.count_down();
            release.wait();
        });
    });
    // From here the turn is taken, so every later run must queue.
    holding.wait();
    std::vector<int> order;
    std::mutex orderLock;
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 3; ++i) {
        std::atomic<pid_t> id{0};
        waiters.emplace_back([&, i] {
            id = test::threadId();
            const int got = turn.run(std::stop_token{}, [&] {
                std::lock_guard lock(orderLock);
                order.push_back(i);
                return i * 10;
            });
            EXPECT_EQ(got, i * 10);
        });
        // Each waiter queues up (it sleeps, waiting its turn) before the next one arrives.
        ASSERT_TRUE(test::eventually([&] { return id != 0 && test::sleeps(id); }));
    }
    // Releasing the holder lets the queued waiters through; clearing joins them before order is
    // checked.
    release.count_down();
    waiters.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(OneCallAtATime, CancelledWaiterLeavesTheLineAndOthersProceed)
{
    OneCallAtATime turn;
    std::latch holding(1), release(1);
    std::jthread first([&] {
        turn.run(std::stop_token{}, [&] {
            holding.count_down();
            release.wait();
        });
    });
    holding.wait();
    std::stop_source stop;
    std::atomic<bool> ran{false}, cancelled{false}, laterRan{false};
    std::atomic<pid_t> waiterId{0}, laterId{0};
    std::jthread waiter([&] {
        waiterId = test::threadId();
        try {
            turn.run(stop.get_token(), [&] { ran = true; });
        } catch (const OstrelError& e) {
            cancelled = e.kind() == OstrelError::Case::transcriptionCancelled;
        }
    });
    std::jthread later([&] {
        laterId = test::threadId();
        turn.run(std::stop_token{}, [&] { laterRan = true; });
    });
    // Both wait in the line (asleep) before the stop.
    ASSERT_TRUE(test::eventually([&] { return waiterId != 0 && test::sleeps(waiterId); }));
    ASSERT_TRUE(test::eventually([&] { return laterId != 0 && test::sleeps(laterId); }));
    // The stop comes while the holder still has the turn, so the waiter is cancelled without its
    // body ever running, and ran stays false.
    stop.request_stop();
    waiter.join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(ran);
    release.count_down();
    later.join();
    EXPECT_TRUE(laterRan);
    // Work that must happen ignores stop requests but still waits its turn.
    turn.runToEnd([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(OneCallAtATime, AnExceptionReleasesTheTurn)
{
    OneCallAtATime turn;
    EXPECT_THROW(turn.run(std::stop_token{}, [] { throw std::runtime_error("boom"); }), std::runtime_error);
    // This second run would block forever if the thrown exception had left the turn taken.
    EXPECT_EQ(turn.run(std::stop_token{}, [] { return 7; }), 7);
}
