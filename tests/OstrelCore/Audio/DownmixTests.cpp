/*
 * Exercises three ways of folding multichannel float audio into one channel: a mean over planar
 * buffers, a mean over interleaved frames, and keeping only the first interleaved channel. The
 * tables pin down output lengths at the edges: the shortest buffer, a dropped partial frame, and
 * channel counts of zero or one.
 */
#include "OstrelCore/Audio/Downmix.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(Downmix, PlanarMeanTable)
{
    struct Row {
        const char* what;
        std::vector<std::vector<float>> channels;
        std::vector<float> expected;
    };
    // Worked example for the empty-buffer row: the two non-empty buffers average to (2+4)/2 = 3
    // and (4+8)/2 = 6, whereas dividing by all three channels would give 2 and 4.
    const std::vector<Row> rows = {
        {"no buffers", {}, {}},
        {"only empty buffers", {{}, {}}, {}},
        {"one channel is copied", {{1, 2, 3}}, {1, 2, 3}},
        {"two channels, shortest wins", {{1, 2, 3, 4}, {3, 4, 5}}, {2, 3, 4}},
        {"an empty buffer is left out of the mean", {{2, 4}, {}, {4, 8}}, {3, 6}},
    };
    for (const auto& row : rows) {
        // The spans view the row's vectors in place, so planarMean reads the test data directly.
        std::vector<std::span<const float>> spans(row.channels.begin(), row.channels.end());
        EXPECT_EQ(Downmix::planarMean(spans), row.expected) << row.what;
    }
}

TEST(Downmix, PlanarMeanOf512And480IsA480Block)
{
    std::vector<float> left(512, 1.0f), right(480, 0.0f);
    const std::vector<std::span<const float>> spans{left, right};
    // Shortest length wins, 480, and the first sample is the mean (1+0)/2 = 0.5.
    const auto block = Downmix::planarMean(spans);
    ASSERT_EQ(block.size(), 480u);
    EXPECT_FLOAT_EQ(block.front(), 0.5f);
}

TEST(Downmix, InterleavedMeanTable)
{
    struct Row {
        const char* what;
        std::vector<float> samples;
        int channels;
        std::vector<float> expected;
    };
    // Three-channel row: the frames (3,6,9) and (0,0,3) average to 6 and 1.
    const std::vector<Row> rows = {
        {"stereo frames", {1, 3, 2, 4}, 2, {2, 3}},
        {"trailing partial frame dropped", {1, 3, 2}, 2, {2}},
        {"fewer samples than channels", {1}, 2, {}},
        {"mono copied", {1, 2, 3}, 1, {1, 2, 3}},
        {"channel count 0 copies", {1, 2}, 0, {1, 2}},
        {"three channels", {3, 6, 9, 0, 0, 3}, 3, {6, 1}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Downmix::interleavedMean(row.samples, row.channels), row.expected) << row.what;
    // 1024 interleaved stereo samples make 512 frames.
    EXPECT_EQ(Downmix::interleavedMean(std::vector<float>(1024, 1.0f), 2).size(), 512u);
}

TEST(Downmix, FirstChannelDropsTheOthers)
{
    // With two channels the 9s sit in the second slot of each frame and are discarded.
    EXPECT_EQ(Downmix::firstChannel(std::vector<float>{1, 9, 2, 9, 3, 9}, 2), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(Downmix::firstChannel(std::vector<float>{1, 2}, 1), (std::vector<float>{1, 2}));
}

} // namespace
