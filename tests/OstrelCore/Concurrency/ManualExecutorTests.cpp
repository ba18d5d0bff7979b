/*
 * Tests the deterministic test executor, the seconds-to-delay conversion and the manual wall
 * clock. ManualExecutor keeps a virtual now that moves only through advance. Posted work waits
 * until runUntilIdle, advance or sync drives it, and delayed work runs once now reaches its
 * deadline. delayFromSeconds must map every double, including negatives, NaN and infinities, to a
 * nanosecond delay without undefined behaviour.
 */
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

TEST(ManualExecutor, NothingRunsUntilDrivenAndTimeMovesOnlyByAdvance)
{
    ManualExecutor executor(10s);
    int ran = 0;
    executor.post([&] { ++ran; });
    executor.postAfter(1s, [&] { ++ran; });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(executor.now(), 10s);
    // runUntilIdle runs only due work and returns how many tasks ran; the delayed task stays
    // queued.
    EXPECT_EQ(executor.runUntilIdle(), 1);
    EXPECT_EQ(executor.now(), 10s);
    // advance also returns its run count, and 999 ms falls 1 ms short of the 1 s deadline.
    EXPECT_EQ(executor.advance(999ms), 0);
    EXPECT_EQ(executor.advance(1ms), 1);
    EXPECT_EQ(executor.now(), 11s);
    EXPECT_DOUBLE_EQ(executor.seconds(), 11.0);
}

TEST(ManualExecutor, AdvanceRunsTasksAtTheirDeadlinesInTimeThenPostingOrder)
{
    ManualExecutor executor(0s);
    std::vector<std::string> log;
    auto note = [&](std::string name) {
        // Each entry records the virtual time, in milliseconds, at which its task ran.
        return [&, name] { log.push_back(name + "@" + std::to_string(executor.now().count() / 1'000'000) + "ms"); };
    };
    executor.postAfter(300ms, note("c"));
    executor.postAfter(100ms, note("a"));
    executor.postAfter(100ms, note("b"));
    // A task posting more work: a repeat due inside the same advance runs too.
    executor.postAfter(200ms, [&] {
        note("d")();
        executor.postAfter(50ms, note("e"));
        executor.post(note("f"));
    });
    executor.advance(1s);
    // Equal deadlines keep posting order (a before b). Work posted during the 200 ms task runs
    // within the same advance: f at once at 200 ms and e at 250 ms, both before c at 300 ms. now
    // still ends at the full 1 s.
    EXPECT_EQ(log, (std::vector<std::string>{"a@100ms", "b@100ms", "d@200ms", "f@200ms", "e@250ms", "c@300ms"}));
    EXPECT_EQ(executor.now(), 1s);
}

TEST(ManualExecutor, CancelledTasksAreSkippedAndNotCountedAsPending)
{
    ManualExecutor executor;
    bool ran = false;
    TaskHandle h = executor.postAfter(1s, [&] { ran = true; });
    EXPECT_EQ(executor.pending(), 1);
    // A cancelled task leaves pending and nextDeadline at once, not only when its time comes.
    h.cancel();
    EXPECT_EQ(executor.pending(), 0);
    EXPECT_FALSE(executor.nextDeadline());
    executor.advance(2s);
    EXPECT_FALSE(ran);
}

TEST(ManualExecutor, SyncCatchesUpWithDueWorkThenRunsInlineAndNestsInsideTasks)
{
    ManualExecutor executor;
    std::vector<int> order;
    executor.post([&] { order.push_back(1); });
    executor.postAfter(1s, [&] { order.push_back(99); }); // not due: stays pending
    // sync first runs work already due (1), then its own body inline, and a nested sync inside it
    // runs inline too (3); the 1 s task stays pending.
    executor.sync([&] {
        order.push_back(2);
        executor.sync([&] { order.push_back(3); });
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(executor.pending(), 1);
    EXPECT_TRUE(executor.isCurrent());
}

TEST(DelayFromSeconds, ConvertsWithoutUndefinedBehaviour)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity maps to the same capped delay as 1e300, which must exceed 99 years yet stay under
    // half the int64 range.
    const auto century = delayFromSeconds(1e300);
    // Zero, negative and NaN inputs give zero; 1e-9 s gives exactly 1 ns, and 1.5 s gives 1500 ms.
    struct Case {
        double seconds;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {1.5, 1500ms}, {0, 0ns}, {-3, 0ns}, {-inf, 0ns}, {std::nan(""), 0ns}, {1e-9, 1ns}, {inf, century},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delayFromSeconds(c.seconds), c.expected) << c.seconds;
    EXPECT_GT(century, std::chrono::hours(24 * 365 * 99));
    EXPECT_LT(century.count(), std::numeric_limits<int64_t>::max() / 2);
}

TEST(ManualWallClock, MovesOnlyWhenTold)
{
    ManualWallClock clock(std::chrono::system_clock::time_point(100s));
    EXPECT_EQ(clock.now().time_since_epoch(), 100s);
    clock.advance(5s);
    EXPECT_EQ(clock.now().time_since_epoch(), 105s);
    // The system clock is only checked to be more than about 50 years past its epoch.
    const auto real = WallClock::system().now();
    EXPECT_GT(real.time_since_epoch(), std::chrono::hours(24 * 365 * 50));
}

} // namespace
