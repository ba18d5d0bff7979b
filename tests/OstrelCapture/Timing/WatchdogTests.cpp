/*
 * Drives Watchdog through a ManualExecutor whose clock starts at zero and moves only when
 * advanced, so each expiry can be checked against an exact virtual time. The fixture records every
 * expiry as name@milliseconds. The last test swaps in a counting schedule to see exactly which
 * delays and cancels arm and cancel ask for.
 */
#include "OstrelCapture/Watchdog.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

struct WatchdogFixture : ::testing::Test {
    ManualExecutor queue{0s};
    Watchdog watchdog{Watchdog::dispatchSchedule(queue)};
    std::vector<std::string> fired;
    Watchdog::Expiry note(std::string name)
    {
        // Dividing queue.now() by 1ms turns the virtual time into whole milliseconds, so 2 s is
        // stamped as 2000.
        return [this, name] { fired.push_back(name + "@" + std::to_string(queue.now() / 1ms) + "ms"); };
    }
};

TEST_F(WatchdogFixture, ExpiresOnceAfterItsDelay)
{
    watchdog.arm(2.0, note("wind-down"));
    // One millisecond short of the 2 s delay nothing has run. The later 10 s advance fires the
    // expiry once, stamped at its due time 2000 rather than 11999.
    queue.advance(1999ms);
    EXPECT_TRUE(fired.empty());
    queue.advance(10s);
    EXPECT_EQ(fired, (std::vector<std::string>{"wind-down@2000ms"}));
}

TEST_F(WatchdogFixture, RearmWithdrawsThePreviousAndMeasuresFromTheSecondCall)
{
    watchdog.arm(5.0, note("first"));
    queue.advance(3s);
    // Rearming at 3 s leaves a single pending task, so the first was withdrawn. The second is
    // measured from this call: 3 s + 5 s = 8000 ms.
    watchdog.arm(5.0, note("second"));
    EXPECT_EQ(queue.pending(), 1);
    queue.advance(20s);
    EXPECT_EQ(fired, (std::vector<std::string>{"second@8000ms"}));
}

TEST_F(WatchdogFixture, CancelWhenIdleDoesNothingAndCancelWithdraws)
{
    watchdog.cancel();
    watchdog.arm(1.0, note("x"));
    watchdog.cancel();
    watchdog.cancel();
    queue.advance(5s);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(queue.pending(), 0);
}

TEST_F(WatchdogFixture, ArmAndCancelStillWorkAfterAnExpiryRan)
{
    watchdog.arm(1.0, note("a"));
    queue.advance(1s);
    watchdog.cancel(); // spent handle: no effect, no crash
    watchdog.arm(1.0, note("b"));
    queue.advance(1s);
    watchdog.arm(1.0, note("c"));
    queue.advance(1s);
    // Each arm counts from the time of its own call, giving stamps at 1000, 2000 and 3000 ms.
    EXPECT_EQ(fired, (std::vector<std::string>{"a@1000ms", "b@2000ms", "c@3000ms"}));
}

TEST_F(WatchdogFixture, ExpiryMayRearmFromItsOwnHandling)
{
    int extensions = 0;
    std::function<void()> onExpire = [&] {
        // onExpire is captured by reference so it can rearm itself from inside its own run. The
        // first two runs rearm and the third does not, so extensions ends at 3 well within the 10
        // s advance.
        if (++extensions < 3)
            watchdog.arm(1.0, onExpire);
    };
    watchdog.arm(1.0, onExpire);
    queue.advance(10s);
    EXPECT_EQ(extensions, 3);
}

TEST_F(WatchdogFixture, ZeroOrNegativeDelayRunsAtTheNextTurnNeverInsideArm)
{
    // Zero, negative and NaN delays are all due at once, yet still only queued: they run on
    // runUntilIdle, not inside arm.
    for (double delay : {0.0, -4.0, std::nan("")}) {
        fired.clear();
        watchdog.arm(delay, note("now"));
        EXPECT_TRUE(fired.empty()) << delay;
        queue.runUntilIdle();
        EXPECT_EQ(fired.size(), 1u) << delay;
    }
}

// A schedule that would run the expiry inline is a caller error; the real
// schedule only enqueues. This custom one counts what the watchdog asks of it.
TEST(Watchdog, CallsTheInjectedScheduleAndCancelsEachPreviousHandle)
{
    struct Token : WatchdogCancelable {
        int* cancels;
        explicit Token(int* c) : cancels(c) {}
        void cancel() override { ++*cancels; }
    };
    int cancels = 0;
    std::vector<double> delays;
    Watchdog watchdog([&](double delay, Watchdog::Expiry) -> std::unique_ptr<WatchdogCancelable> {
        delays.push_back(delay);
        return std::make_unique<Token>(&cancels);
    });
    watchdog.arm(120, [] {});
    watchdog.arm(60, [] {});
    watchdog.cancel();
    EXPECT_EQ(delays, (std::vector<double>{120, 60}));
    // Two cancels: arming 60 cancels the token from the 120 arm, and the explicit cancel takes the
    // 60 token. The first arm has no earlier handle, so it cancels nothing. Delays reach the
    // schedule unchanged.
    EXPECT_EQ(cancels, 2);
}

} // namespace
