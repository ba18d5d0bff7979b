/*
 * Checks that RingBuffer keeps only the newest capacity samples across appended chunks, that
 * snapshot returns them oldest first, and that reset empties the ring without changing its
 * capacity.
 */
#include "OstrelCapture/Session/RingBuffer.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(RingBuffer, Table)
{
    struct Row {
        const char* what;
        std::ptrdiff_t capacity;
        std::vector<std::vector<float>> chunks;
        std::vector<float> expected;
    };
    // Worked case: capacity 4 fed {1,2,3} then {4,5,6} keeps the last four of six samples, giving
    // {3,4,5,6}. A six-sample chunk into three slots leaves only its tail {5,6,7}. A capacity of
    // zero or below holds nothing.
    const std::vector<Row> rows = {
        {"capacity 0 holds nothing", 0, {{1, 2, 3}}, {}},
        {"negative capacity is 0", -5, {{1, 2}}, {}},
        {"empty ring", 4, {}, {}},
        {"not wrapped: from index 0", 5, {{1, 2}, {3}}, {1, 2, 3}},
        {"exactly full", 3, {{1, 2, 3}}, {1, 2, 3}},
        {"wrapped: oldest first", 4, {{1, 2, 3}, {4, 5, 6}}, {3, 4, 5, 6}},
        {"wrapped several times", 3, {{1, 2}, {3, 4}, {5, 6}, {7}}, {5, 6, 7}},
        {"a chunk longer than the ring keeps its tail", 3, {{1}, {2, 3, 4, 5, 6, 7}}, {5, 6, 7}},
        {"empty chunks change nothing", 3, {{1}, {}, {2}}, {1, 2}},
    };
    for (const auto& row : rows) {
        RingBuffer ring(row.capacity);
        for (const auto& chunk : row.chunks)
            ring.append(chunk);
        EXPECT_EQ(ring.snapshot(), row.expected) << row.what;
        // count must equal the snapshot length, so it reports the samples held, not the total ever
        // appended.
        EXPECT_EQ(ring.count(), row.expected.size()) << row.what;
    }
}

TEST(RingBuffer, ResetEmptiesAndKeepsTheCapacity)
{
    RingBuffer ring(3);
    // Four samples into three slots wrap the ring before the reset, so reset is tested on a
    // wrapped ring.
    ring.append(std::vector<float>{1, 2, 3, 4});
    ring.reset();
    EXPECT_TRUE(ring.snapshot().empty());
    EXPECT_EQ(ring.capacity(), 3u);
    // After reset the ring starts over: only the new sample shows, with nothing stale from before.
    ring.append(std::vector<float>{9});
    EXPECT_EQ(ring.snapshot(), std::vector<float>{9});
}

} // namespace
