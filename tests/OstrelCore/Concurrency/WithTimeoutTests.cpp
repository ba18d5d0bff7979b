/*
 * Tests withTimeout, which starts an asynchronous operation with a stop token and delivers exactly
 * one outcome to the completion. That outcome is the operation's result or error if it comes
 * first; otherwise it is a TimeoutError at the limit given in seconds, after which the token is
 * stopped and any late result dropped. Most tests drive a ManualExecutor, whose virtual clock
 * moves only when advanced, so deadlines are exact. Recorder counts deliveries and stamps their
 * virtual time, and after builds an operation that completes through the same executor. The last
 * test races two real SerialQueues.
 */
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WithTimeout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// What reached the caller: how many outcomes, the last one, and when.
struct Recorder {
    int calls = 0;
    std::optional<Outcome<int>> outcome;
    std::chrono::nanoseconds at{};
    Completion<int> completion(ManualExecutor& executor)
    {
        // Captures the Recorder and executor by reference, so both must outlive any delivery.
        return [this, &executor](Outcome<int> o) {
            ++calls;
            outcome.emplace(std::move(o));
            at = executor.now();
        };
    }
    bool timedOut() const
    {
        if (!outcome || outcome->hasValue())
            return false;
        try {
            // Rethrowing is the only way to test the stored exception's type; a value or any other
            // error counts as no timeout.
            std::rethrow_exception(outcome->error());
        } catch (const TimeoutError&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

// An operation that finishes after `delay` on the executor with `finish`.
AsyncOperation<int> after(ManualExecutor& executor, std::chrono::nanoseconds delay, std::function<Outcome<int>()> finish,
                          std::stop_token* seenToken = nullptr)
{
    return [&executor, delay, finish, seenToken](std::stop_token token, Completion<int> done) {
        // Exposes the token withTimeout passed in, so a test can see whether stop was requested.
        if (seenToken)
            *seenToken = token;
        executor.postAfter(delay, [finish, done] { done(finish()); });
    };
}

TEST(WithTimeout, ResultBeforeTheLimitWinsAndWithdrawsTheTimer)
{
    ManualExecutor executor(0s);
    Recorder r;
    withTimeout<int>(executor, 5.0, after(executor, 100ms, [] { return Outcome<int>::success(42); }), r.completion(executor));
    executor.advance(10s);
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.outcome->get(), 42);
    EXPECT_EQ(r.at, 100ms);
    // No task is left: the 5 s timer was withdrawn when the result came at 100 ms.
    EXPECT_EQ(executor.pending(), 0);
}

TEST(WithTimeout, ErrorBeforeTheLimitPassesThroughUnchanged)
{
    ManualExecutor executor(0s);
    Recorder r;
    withTimeout<int>(executor, 5.0,
                     after(executor, 1s, [] { return Outcome<int>::failure(std::runtime_error("service gone")); }),
                     r.completion(executor));
    executor.advance(10s);
    ASSERT_EQ(r.calls, 1);
    EXPECT_FALSE(r.timedOut());
    EXPECT_THROW(r.outcome->get(), std::runtime_error);
}

TEST(WithTimeout, DeadlineWinsCancelsTheOperationAndDropsItsLateResult)
{
    ManualExecutor executor(0s);
    Recorder r;
    std::stop_token token;
    withTimeout<int>(executor, 2.0, after(executor, 10s, [] { return Outcome<int>::success(7); }, &token),
                     r.completion(executor));
    executor.advance(2s);
    ASSERT_EQ(r.calls, 1);
    EXPECT_TRUE(r.timedOut());
    EXPECT_EQ(r.at, 2s);
    EXPECT_TRUE(token.stop_requested());
    executor.advance(20s); // the operation ignores the request and finishes anyway
    EXPECT_EQ(r.calls, 1);
    EXPECT_TRUE(r.timedOut());
}

TEST(WithTimeout, ZeroNegativeAndNaNLimitsExpireAtTheNextTurn)
{
    // 0, -1 and NaN are each treated as a deadline that is already due.
    for (double limit : {0.0, -1.0, std::nan("")}) {
        ManualExecutor executor(0s);
        Recorder r;
        // The operation suspends once: it finishes on the executor's next turn, after the timer.
        withTimeout<int>(executor, limit, after(executor, 0ns, [] { return Outcome<int>::success(1); }),
                         r.completion(executor));
        EXPECT_EQ(r.calls, 0) << limit; // never inside the call
        executor.runUntilIdle();
        EXPECT_EQ(r.calls, 1) << limit;
        EXPECT_TRUE(r.timedOut()) << limit;
    }
}

TEST(WithTimeout, AnOperationThatCompletesInlineWinsEvenAZeroLimit)
{
    ManualExecutor executor(0s);
    Recorder r;
    // done is called inside the start call, before the zero-limit timer can run, so the result
    // wins.
    withTimeout<int>(executor, 0.0, [](std::stop_token, Completion<int> done) { done(Outcome<int>::success(5)); },
                     r.completion(executor));
    executor.runUntilIdle();
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.outcome->get(), 5);
}

TEST(WithTimeout, AnOperationThatThrowsWhileStartingReportsItsError)
{
    ManualExecutor executor(0s);
    Recorder r;
    // The throw escapes the operation's start; withTimeout turns it into the single outcome
    // instead of letting it reach the caller.
    withTimeout<int>(executor, 1.0, [](std::stop_token, Completion<int>) { throw std::invalid_argument("bad"); },
                     r.completion(executor));
    executor.advance(5s);
    ASSERT_EQ(r.calls, 1);
    EXPECT_THROW(r.outcome->get(), std::invalid_argument);
}

TEST(WithTimeout, InfiniteLimitNeverExpires)
{
    ManualExecutor executor(0s);
    Recorder r;
    withTimeout<int>(executor, std::numeric_limits<double>::infinity(),
                     after(executor, std::chrono::hours(24 * 365), [] { return Outcome<int>::success(3); }),
                     r.completion(executor));
    // An infinite limit posts no timer at all, so only the operation's one-year task is pending.
    EXPECT_EQ(executor.pending(), 1); // only the operation
    executor.advance(std::chrono::hours(24 * 366));
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.outcome->get(), 3);
}

// Operation and deadline finish on two real threads at nearly the same time:
// exactly one outcome each round, whichever wins.
TEST(WithTimeout, RaceOnRealThreadsDeliversExactlyOneOutcome)
{
    SerialQueue timer("timeout.timer");
    SerialQueue worker("timeout.worker");
    int results = 0;
    int timeouts = 0;
    // 300 rounds with a zero limit make the timer and the worker finish close together, so either
    // side may win a round.
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> deliveries{0};
        std::promise<bool> first;
        std::atomic<bool> operationFinished{false};
        withTimeout<int>(
            timer, 0.0,
            [&](std::stop_token, Completion<int> done) {
                worker.post([&, done] {
                    done(Outcome<int>::success(round));
                    operationFinished = true;
                });
            },
            [&](Outcome<int> o) {
                // Only the first delivery sets the promise, since a second set_value would throw;
                // deliveries still counts every delivery for the check below.
                if (deliveries.fetch_add(1) == 0)
                    first.set_value(o.hasValue());
            });
        const bool wasResult = first.get_future().get();
        (wasResult ? results : timeouts)++;
        // Syncing both queues waits out the losing side, so a late second delivery would already
        // be counted. It also keeps round and this round's locals alive while the worker task
        // still refers to them.
        worker.sync([] {});
        timer.sync([] {});
        EXPECT_TRUE(operationFinished);
        EXPECT_EQ(deliveries, 1) << "round " << round;
    }
    EXPECT_EQ(results + timeouts, 300);
}

} // namespace
