#include "OstrelCore/Audio/HeldPlacement.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono;

namespace {

constexpr nanoseconds firstHeldArrival = seconds(100);
constexpr nanoseconds firstHeldCaptured = firstHeldArrival - milliseconds(20);

// A resumption on a busy machine: every report of the first 600 ms lags by
// 167 ms (the server's thread waited for a CPU before stamping them), later
// ones by 3 ms. Eight reports come within that first half second; placed
// then, the track would sit 164 ms off the other one for the rest of the
// call.
TEST(HeldPlacement, AResumptionWaitsOutReportsThatAllLagAlike)
{
    HeldPlacement placement;
    placement.hold(firstHeldArrival);
    bool settled = false;
    nanoseconds now{};
    for (int block = 0; !settled && block < 100; ++block) {
        now = firstHeldArrival + microseconds(62500) * block; // one report a block of 1,000 frames at 16 kHz
        const auto lag = now - firstHeldArrival < milliseconds(600) ? milliseconds(167) : milliseconds(3);
        placement.report(firstHeldCaptured + lag);
        settled = placement.settled(true, now);
        if (block + 1 >= HeldPlacement::resumingReports) {
            EXPECT_EQ(settled, now - firstHeldArrival >= HeldPlacement::resumingSpan) << block;
        }
    }
    ASSERT_TRUE(settled);
    EXPECT_EQ(*placement.earliest(), firstHeldCaptured + milliseconds(3));
}

TEST(HeldPlacement, AStartGoesAtItsFirstReportAndAResumptionNeedsEnoughReports)
{
    HeldPlacement placement;
    placement.hold(firstHeldArrival);
    EXPECT_FALSE(placement.settled(false, firstHeldArrival + seconds(10))) << "no report places nothing";
    placement.report(firstHeldCaptured + milliseconds(40));
    EXPECT_TRUE(placement.settled(false, firstHeldArrival)) << "a start is refined later";
    EXPECT_FALSE(placement.settled(true, firstHeldArrival + seconds(10))) << "one report of ten seconds";
    for (int more = 1; more < HeldPlacement::resumingReports; ++more)
        placement.report(firstHeldCaptured + milliseconds(40 - more));
    EXPECT_TRUE(placement.settled(true, firstHeldArrival + HeldPlacement::resumingSpan));
    EXPECT_EQ(placement.reports(), HeldPlacement::resumingReports);
    EXPECT_EQ(*placement.earliest(), firstHeldCaptured + milliseconds(40 - HeldPlacement::resumingReports + 1));

    placement.hold(firstHeldArrival + seconds(60)); // the next discontinuity's frames
    EXPECT_FALSE(placement.earliest());
    EXPECT_EQ(placement.reports(), 0);
}

} // namespace
