/*
 * Tests for TranscriptionQueue, which runs job bodies one at a time in the order they were
 * enqueued, reports progress to subscribers, cancels through each body's stop token, and can hand
 * a keyed request the followers of a job it already holds. Door lets a test hold a body inside the
 * queue until released, so more jobs can be enqueued while one runs. Events gathers the progress
 * reports under a lock because they come from the queue's thread. A test must call waitEntered
 * before the enqueues that depend on the first job already running.
 */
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
    // condition_variable_any is needed because pass waits with a stop_token, which the plain
    // condition_variable cannot take.
    std::condition_variable_any cv;
    bool open = false;
    bool entered = false;
    void release()
    {
        {
            std::lock_guard guard(lock);
            // open is set under the lock before notifying, so a body that checks it between its
            // test and its wait cannot miss the release.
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
        // Setting entered and notifying wakes waitEntered; both sides share the same cv, so
        // notify_all is used.
        entered = true;
        cv.notify_all();
        // Returns when released or when stop is requested, whichever comes first; a job with a
        // token that can never stop only leaves on release.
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
    // Waiting here makes b and c join while a runs, which is why a's first report shows a total of
    // 1 and its last a total of 3.
    first.waitEntered();
    queue.enqueue("b", [&](std::stop_token) { record("b"); });
    queue.enqueue("c", [&](std::stop_token) { record("c"); });
    first.release();
    queue.waitUntilIdle();

    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    // As the expected values show, each job reports twice, ending 0 then 1, with its place and the
    // number enqueued so far.
    EXPECT_EQ(events.all(), (std::vector<Progress>{{1, 1, "a", 0},
                                                   {1, 3, "a", 1},
                                                   {2, 3, "b", 0},
                                                   {2, 3, "b", 1},
                                                   {3, 3, "c", 0},
                                                   {3, 3, "c", 1}}));
    // Counters run on across batches.
    queue.enqueue("d", [](std::stop_token) {});
    queue.waitUntilIdle();
    // d is the fourth job overall, so both counters read 4 though the batch before it had ended.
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
    // 2 is running and 3 and 4 are waiting when the cancel is made; 5 comes after it and so starts
    // with no stop requested.
    queue.cancelAll();
    queue.enqueue("5", [&](std::stop_token stop) { note("5", stop.stop_requested()); });
    queue.waitUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"2", true}, {"3", true}, {"4", true}, {"5", false}}));
}

TEST(TranscriptionQueue, CancelAllOnAnIdleQueueCancelsNothingLater)
{
    TranscriptionQueue queue;
    // A cancel with nothing running or waiting leaves no pending stop behind for the next job.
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
    // The counters read 2 because early was counted although nobody was subscribed, and unseen
    // sends nothing after unsubscribe.
    EXPECT_EQ(events.all(), (std::vector<Progress>{{2, 2, "late", 0}, {2, 2, "late", 1}}));
}

TEST(TranscriptionQueue, AnEscapingErrorDoesNotStopTheQueue)
{
    TranscriptionQueue queue;
    bool ran = false;
    // The throw escapes the body, yet the queue's thread goes on to run good.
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
                // Thread t cancels when i is t, t+10 or t+20, so all four threads cancel while
                // others are still enqueuing.
                if (i % 10 == t)
                    queue.cancelAll();
            }
        });
    // Clearing the vector joins every jthread, so all 100 enqueues are done before the idle wait.
    threads.clear();
    queue.waitUntilIdle();
    EXPECT_EQ(ran.load(), 100); // cancelled jobs still run
    EXPECT_EQ(queue.completedTotal(), 100);
}

namespace {

// Followers made with no request, so ending them tells nobody.
std::shared_ptr<JobFollowers> quietFollowers() { return std::make_shared<JobFollowers>(); }

} // namespace

// A request for a session and work the queue already holds follows that job
// (the answer is the held job's followers, and nothing is added); a job that
// was cancelled, has replied or has ended holds nothing, and other keys never meet.
TEST(TranscriptionQueue, AKeyedJobIsHeldOnceWhileItWaitsOrRuns)
{
    enum class Held { running, queued, runningCancelled, queuedCancelled, replied, ended };
    struct Row {
        const char* name;
        Held held;
        const char* secondKey;
        bool follows;
    };
    const Row rows[] = {
        {"running, same key", Held::running, "k", true},
        {"queued, same key", Held::queued, "k", true},
        {"running, another key", Held::running, "other", false},
        {"queued, another key", Held::queued, "other", false},
        {"running, cancelled", Held::runningCancelled, "k", false},
        {"queued, cancelled", Held::queuedCancelled, "k", false},
        // Still running, its key still held: the request came after the work.
        {"replied", Held::replied, "k", false},
        {"ended", Held::ended, "k", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TranscriptionQueue queue;
        Door blocker; // keeps the first job waiting behind it
        Door first;
        std::atomic<int> runs{0};
        // For the queued rows a blocker holds the queue's thread, so the keyed job stays waiting
        // behind it.
        const bool queued = row.held == Held::queued || row.held == Held::queuedCancelled;
        if (queued) {
            queue.enqueue("blocker", [&](std::stop_token stop) { blocker.pass(stop); });
            blocker.waitEntered();
        }
        const auto held = quietFollowers();
        // Runs on after a cancel, until released: a cancelled job that
        // still runs holds nothing.
        EXPECT_EQ(queue.enqueue("a.wav", "k", held, {},
                                [&](std::stop_token) {
                                    ++runs;
                                    // In the replied row the job ends its followers itself and
                                    // then keeps running, so its key is still held though its
                                    // reply is already sent.
                                    if (row.held == Held::replied)
                                        held->end(std::nullopt);
                                    // A default stop_token can never be stopped, so a cancel does
                                    // not free this body; only first.release does, which keeps
                                    // cancelled rows still running.
                                    first.pass(std::stop_token());
                                }),
                  held);
        // The second request must arrive while the first job is running, not before it starts.
        if (row.held == Held::running || row.held == Held::runningCancelled || row.held == Held::replied)
            first.waitEntered();
        if (row.held == Held::runningCancelled || row.held == Held::queuedCancelled)
            queue.cancelAll();
        if (row.held == Held::ended) {
            first.release();
            queue.waitUntilIdle();
        }
        // Taken after any cancel or ending, so the next check counts only what the second enqueue
        // adds.
        const int64_t enqueued = queue.enqueuedTotal();

        const auto second = quietFollowers();
        const auto answer = queue.enqueue("a.wav", row.secondKey, second, {}, [&](std::stop_token) { ++runs; });
        EXPECT_EQ(answer, row.follows ? held : second);
        // Following adds no job, so the total stays the same; otherwise it rises by one.
        EXPECT_EQ(queue.enqueuedTotal(), enqueued + (row.follows ? 0 : 1));
        // Releasing a door nobody entered only sets its flag, so both are released in every row.
        blocker.release();
        first.release();
        queue.waitUntilIdle();
        // One run means the second request joined the first job; two mean it was run as its own.
        EXPECT_EQ(runs.load(), row.follows ? 1 : 2);
    }
}

// Jobs without a key (a prewarm) never follow one another.
TEST(TranscriptionQueue, JobsWithoutAKeyAreAllRun)
{
    TranscriptionQueue queue;
    Door first;
    std::atomic<int> runs{0};
    queue.enqueue("prewarm", [&](std::stop_token stop) {
        ++runs;
        first.pass(stop);
    });
    first.waitEntered();
    queue.enqueue("prewarm", [&](std::stop_token) { ++runs; });
    // An empty key with its own followers is still run as a separate job.
    queue.enqueue("prewarm", {}, quietFollowers(), {}, [&](std::stop_token) { ++runs; });
    first.release();
    queue.waitUntilIdle();
    EXPECT_EQ(runs.load(), 3);
}
