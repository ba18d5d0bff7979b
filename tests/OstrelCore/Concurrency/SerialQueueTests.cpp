/*
 * Tests SerialQueue, a named queue that runs tasks one at a time on its own thread. post appends a
 * task, postAfter schedules one by deadline and returns a TaskHandle that can cancel it, and sync
 * or runSync wait for a task and return its result or rethrow its exception. drain relies on that
 * order: an empty sync returns only after everything posted before it has run. The tests also
 * cover the thread's name, inline sync from the queue's own thread, and what destruction runs or
 * drops, including destruction by one of the queue's own tasks.
 */
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "Support/Patience.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Waits until the queue has run everything posted before this call.
void drain(SerialQueue& queue) { queue.sync([] {}); }

TEST(SerialQueue, RunsTasksOneAtATimeInPostingOrderFromManyThreads)
{
    SerialQueue queue("com.vendrix.ostrel.test");
    std::vector<std::pair<int, int>> seen; // (producer, index), touched only on the queue
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < 200; ++i) {
                queue.post([&, p, i] {
                    // fetch_add returns the count from before this task entered; anything but 0
                    // means another task was running at the same time.
                    if (running.fetch_add(1) != 0)
                        overlapped = true;
                    seen.emplace_back(p, i);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& t : producers)
        t.join();
    // Producers are joined first so all 800 tasks are posted; the drain then makes seen safe to
    // read from this thread.
    drain(queue);

    ASSERT_EQ(seen.size(), 800u);
    EXPECT_FALSE(overlapped);
    // Tasks from different producers may interleave, but each producer's indices must arrive in
    // steps of one from 0, tracked from a start of -1.
    std::vector<int> last(4, -1);
    for (auto [p, i] : seen) {
        EXPECT_EQ(i, last[p] + 1) << "producer " << p << " out of order";
        last[p] = i;
    }
}

TEST(SerialQueue, ThreadCarriesTheEndOfTheLabel)
{
    SerialQueue queue("com.vendrix.ostrel.callmonitor");
    const std::string name = runSync(queue, [] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        return std::string(buffer);
    });
    // The expected name is the label's last 15 characters, the most a Linux thread name holds
    // before its terminator.
    EXPECT_EQ(name, "rel.callmonitor");
    EXPECT_EQ(queue.label(), "com.vendrix.ostrel.callmonitor");
}

TEST(SerialQueue, CancelledDelayedTaskNeverRunsAndOthersRunInDeadlineOrder)
{
    SerialQueue queue("delayed");
    std::vector<std::string> order;
    std::promise<void> last;
    queue.postAfter(60ms, [&] { order.push_back("60"); });
    TaskHandle doomed = queue.postAfter(20ms, [&] { order.push_back("cancelled"); });
    queue.postAfter(10ms, [&] { order.push_back("10"); });
    queue.postAfter(80ms, [&] {
        order.push_back("80");
        last.set_value();
    });
    // Cancelled right after posting, so when its 20 ms deadline comes the task must be skipped
    // while the others still run by deadline.
    doomed.cancel();
    last.get_future().wait();
    drain(queue);
    EXPECT_EQ(order, (std::vector<std::string>{"10", "60", "80"}));
    EXPECT_TRUE(doomed.isCancelled());
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInlineInsteadOfDeadlocking)
{
    SerialQueue queue("reentrant");
    std::vector<int> order;
    queue.sync([&] {
        order.push_back(1);
        EXPECT_TRUE(queue.isCurrent());
        queue.sync([&] { order.push_back(2); }); // would wait forever on a plain queue
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncSeesEverythingPostedBeforeItAndPassesResultsAndErrors)
{
    SerialQueue queue("results");
    int counter = 0;
    for (int i = 0; i < 100; ++i)
        queue.post([&] { ++counter; });
    EXPECT_EQ(runSync(queue, [&] { return counter; }), 100);
    EXPECT_THROW(runSync(queue, []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(SerialQueue, DestructionRunsWhatWasPostedAndDropsDelayedTasks)
{
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    {
        SerialQueue queue("shutdown");
        // The sleeping first task keeps the ten counters queued when the scope ends, so the
        // destructor itself has to run them.
        queue.post([&] { std::this_thread::sleep_for(5ms); });
        for (int i = 0; i < 10; ++i)
            queue.post([&] { ++ran; });
        queue.postAfter(1h, [&] { delayedRan = true; });
    }
    EXPECT_EQ(ran, 10);
    EXPECT_FALSE(delayedRan);
}

// A queue whose last owner is one of its own tasks dies on its own thread.
// Whether it dies in the task's body or when the task's captures are
// released, the thread must finish the posted tasks without touching the
// destroyed queue (AddressSanitizer reports a use after free otherwise).
TEST(SerialQueue, DestroyedByItsOwnTaskFinishesWhatWasPostedWithoutTouchingTheQueue)
{
    for (const bool inBody : {true, false}) {
        SCOPED_TRACE(inBody ? "destroyed in the task's body" : "destroyed with the task's captures");
        auto queue = std::make_shared<SerialQueue>("self-destroying");
        std::promise<void> gate;
        std::promise<int> after;
        std::atomic<int> ran{0};
        auto* raw = queue.get();
        // The gate holds the queue's first task, so every later task is posted before any of them
        // runs.
        raw->post([opened = gate.get_future().share()] { opened.wait(); });
        if (inBody) {
            // The queue is moved into a shared holder, so this task holds its last owner and reset
            // drops it from inside the body; raw stays the only way to post.
            raw->post([&ran, owner = std::make_shared<std::shared_ptr<SerialQueue>>(std::move(queue))] {
                ++ran;
                owner->reset();
            });
        } else {
            // Here the last owner is the capture itself, released when the queue lets go of the
            // finished task.
            raw->post([&ran, owner = std::move(queue)] { ++ran; });
        }
        for (int i = 0; i < 5; ++i)
            raw->post([&ran] { ++ran; });
        raw->post([&] { after.set_value(ran.load()); });
        gate.set_value();
        auto result = after.get_future();
        ASSERT_EQ(result.wait_for(test::patience()), std::future_status::ready);
        // 6 is the owner task's increment plus the five that follow, all run after the queue was
        // destroyed.
        EXPECT_EQ(result.get(), 6);
    }
}

} // namespace
