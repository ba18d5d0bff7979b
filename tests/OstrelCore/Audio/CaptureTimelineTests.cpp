#include "OstrelCore/Audio/CaptureTimeline.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrel;
using namespace std::chrono;

namespace {

TEST(CaptureTimeline, LateAndJitteryDeliveryIsNeverPadded)
{
    CaptureTimeline timeline(16000);
    // The server's placement wanders by up to 300 ms (late delivery, a slow
    // start, latency estimates): without a discontinuity nothing is added
    // and the blocks follow each other by sample count.
    for (int i = 0; i < 1000; ++i) {
        const auto placed = timeline.place(1024, milliseconds(5000 + 64 * i + (i % 7) * 45));
        EXPECT_EQ(placed.silence, 0u) << i;
        EXPECT_EQ(placed.start, milliseconds(5000 + 64 * i)) << i;
    }
}

TEST(CaptureTimeline, FillsOnlyTheGapTheServerReportsAfterADiscontinuity)
{
    CaptureTimeline timeline(16000);
    EXPECT_FALSE(timeline.anchored());
    EXPECT_EQ(timeline.place(1600, seconds(10)).start, seconds(10)); // 100 ms
    EXPECT_TRUE(timeline.anchored());
    // The server was away; its next block was captured 1.5 s after the
    // track's end (10.1 s): exactly 1.5 s of silence goes first.
    timeline.markDiscontinuity();
    auto placed = timeline.place(1600, milliseconds(11600));
    EXPECT_EQ(placed.silence, 24000u);
    EXPECT_EQ(placed.start, milliseconds(11600));
    // The discontinuity is spent: a later late block adds nothing.
    placed = timeline.place(1600, milliseconds(12500));
    EXPECT_EQ(placed.silence, 0u);
    EXPECT_EQ(placed.start, milliseconds(11700));
}

TEST(CaptureTimeline, EarlyPlacementsHolesAndAbsurdGaps)
{
    CaptureTimeline timeline(16000);
    timeline.place(1600, seconds(1));
    // A hole of 800 samples is silence of its own length.
    timeline.hole(800);
    EXPECT_EQ(timeline.next(), milliseconds(1150));
    // A re-created stream placed before the track's end takes nothing back.
    timeline.markDiscontinuity();
    EXPECT_EQ(timeline.place(160, milliseconds(1100)).silence, 0u);
    EXPECT_EQ(timeline.next(), milliseconds(1160));
    // A clock that jumped by a day fills at most the longest gap.
    timeline.markDiscontinuity();
    EXPECT_EQ(timeline.place(160, hours(24)).silence, size_t(16000) * 600);
}

TEST(CaptureTimeline, AnUnusableRateNeverPads)
{
    for (const double rate : {0.0, -16000.0, std::nan("")}) {
        CaptureTimeline timeline(rate);
        timeline.place(1024, seconds(1));
        timeline.markDiscontinuity();
        EXPECT_EQ(timeline.place(1024, seconds(100)).silence, 0u) << rate;
    }
}

} // namespace
