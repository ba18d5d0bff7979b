#include "OstrelCore/Audio/CaptureTimeline.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono;

namespace {

// Feeds `blocks` blocks of 1024 samples (64 ms at 16 kHz) arriving at
// `at(i)`; returns the silence inserted before each.
std::vector<size_t> feed(CaptureTimeline& timeline, int blocks, const std::function<milliseconds(int)>& at)
{
    std::vector<size_t> out;
    for (int i = 0; i < blocks; ++i)
        out.push_back(timeline.silenceBefore(1024, at(i)));
    return out;
}

TEST(CaptureTimeline, SteadyDeliveryIsNeverPadded)
{
    CaptureTimeline timeline(16000, milliseconds(0));
    // Blocks arrive one latency late and with jitter; nothing is added.
    const auto silence = feed(timeline, 1000, [](int i) { return milliseconds(64 * (i + 1) + 80 + (i % 3) * 30); });
    for (const auto s : silence)
        EXPECT_EQ(s, 0u);
}

TEST(CaptureTimeline, FillsALateStartAndAGapLeavingTheLatency)
{
    CaptureTimeline timeline(16000, milliseconds(0));
    // The first block comes 1.9 s after the start (the server lost that
    // time): 1.9 s − 64 ms block − 100 ms latency of silence goes first.
    EXPECT_EQ(timeline.silenceBefore(1024, milliseconds(1900)), size_t(16000 * 1.9) - 1024 - 1600);
    // Then steady blocks: nothing.
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(timeline.silenceBefore(1024, milliseconds(1900 + 64 * i)), 0u);
    // A one-second hole.
    EXPECT_EQ(timeline.silenceBefore(1024, milliseconds(1900 + 640 + 1064)), 16000u);
}

TEST(CaptureTimeline, AnUnusableRateNeverPads)
{
    CaptureTimeline timeline(0, milliseconds(0));
    EXPECT_EQ(timeline.silenceBefore(1024, seconds(100)), 0u);
}

} // namespace
