#include "OstrelService/Engines/GigaAM/GigaAMLanes.hpp"

#include "OstrelCore/Memory/MemoryGate.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using ml::ComputePrecision;

constexpr std::uint64_t plenty = 16'000'000'000;
constexpr std::uint64_t unknown = MemorySnapshot::unknownAvailable;
constexpr std::uint64_t GiB = 1ull << 30;

TEST(GigaAMLanes, WindowsAtOnceByMemoryFreePrecisionAndCores)
{
    struct Case {
        std::uint64_t available;
        ComputePrecision precision;
        int cores;
        int most;
        int expected;
    };
    const Case cases[] = {
        // Room to spare: as wide as the cores, whatever the precision.
        {plenty, ComputePrecision::bfloat16, 8, 4, 4},
        {plenty, ComputePrecision::float32, 8, 4, 4},
        {plenty, ComputePrecision::int8, 8, 4, 4},
        {plenty, ComputePrecision::float32, 4, 4, 4},
        {plenty, ComputePrecision::float32, 16, 16, 16},
        {19'000'000'000, ComputePrecision::float32, 8, 8, 8},
        // Free memory unknown: a small fixed number, not the cores alone.
        {unknown, ComputePrecision::float32, 8, 8, GigaAMLanes::lanesWithoutMemoryReading},
        {unknown, ComputePrecision::float32, 8, 4, GigaAMLanes::lanesWithoutMemoryReading},
        {unknown, ComputePrecision::bfloat16, 4, 4, GigaAMLanes::lanesWithoutMemoryReading},
        {unknown, ComputePrecision::float32, 8, 1, 1},
        {unknown, ComputePrecision::float32, 1, 8, 1},
        // The cores and the setting bound it first.
        {plenty, ComputePrecision::float32, 3, 4, 3},
        {plenty, ComputePrecision::float32, 1, 4, 1},
        {plenty, ComputePrecision::bfloat16, 8, 2, 2},
        {plenty, ComputePrecision::bfloat16, 8, 1, 1},
        // A quarter of what is free once the networks and the audio are in:
        // the memory gate's minimum, a 3 GiB limit with a float32 call
        // loaded, and less.
        {1'200'000'000, ComputePrecision::float32, 8, 8, 3},
        {1'200'000'000, ComputePrecision::bfloat16, 8, 8, 6},
        {GiB + GiB / 2, ComputePrecision::float32, 4, 4, 4},
        {GiB, ComputePrecision::float32, 4, 4, 2},
        {800'000'000, ComputePrecision::float32, 8, 4, 2},
        {400'000'000, ComputePrecision::float32, 8, 4, 1},
        {400'000'000, ComputePrecision::bfloat16, 8, 4, 2},
        // Too little for even one window: one at a time, never none.
        {100'000'000, ComputePrecision::float32, 8, 4, 1},
        {0, ComputePrecision::bfloat16, 8, 4, 1},
        // Nothing to split.
        {plenty, ComputePrecision::bfloat16, 8, 0, 1},
        {plenty, ComputePrecision::bfloat16, 0, 4, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GigaAMLanes::windowsAtOnce(c.most, c.cores, c.precision, c.available), c.expected)
            << "available " << c.available << ", " << ml::Precision::name(c.precision) << ", cores " << c.cores
            << ", most " << c.most;
}

// Whatever the precision and the memory, a call's windows in flight hold no
// more than a quarter of what is available, unless one window alone is over
// it (a call always runs), and no room is left unused.
TEST(GigaAMLanes, WindowsInFlightFitAQuarterOfTheFreeMemory)
{
    for (const auto precision : {ComputePrecision::float32, ComputePrecision::bfloat16, ComputePrecision::int8})
        for (std::uint64_t available = 0; available <= 8'000'000'000; available += 50'000'000) {
            const int n = GigaAMLanes::windowsAtOnce(32, 32, precision, available);
            const std::uint64_t held = std::uint64_t(n) * GigaAMLanes::windowBytes(precision);
            EXPECT_GE(n, 1);
            if (n > 1) {
                EXPECT_LE(held, available / 4) << ml::Precision::name(precision) << " " << available;
            }
            if (n < 32) {
                EXPECT_GT(held + GigaAMLanes::windowBytes(precision), available / 4)
                    << ml::Precision::name(precision) << " " << available;
            }
        }
}

TEST(GigaAMLanes, LanesNowFollowTheLiveShare)
{
    struct Case {
        int lanes, threads, working;
    };
    const Case cases[] = {
        {4, 2, 2}, // the diarizer and the other channel still run
        {4, 4, 4}, // they are done: every lane works
        {4, 8, 4}, // more threads than lanes: lanes widen instead
        {4, 0, 1}, // a lane always works
        {1, 8, 1},
        {0, 8, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GigaAMLanes::lanesNow(c.lanes, c.threads), c.working) << c.lanes << " lanes, " << c.threads;
}

TEST(GigaAMLanes, ThreadsOfALaneSplitTheShare)
{
    struct Case {
        int lane, lanes, threads, expected;
    };
    const Case cases[] = {
        {0, 2, 5, 3}, {1, 2, 5, 2}, {0, 4, 4, 1}, {3, 4, 4, 1},
        {3, 4, 2, 1}, // a lane beyond the share still gets a thread
        {0, 1, 8, 8}, {0, 0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GigaAMLanes::threadsOfLane(c.lane, c.lanes, c.threads), c.expected)
            << "lane " << c.lane << " of " << c.lanes << ", " << c.threads << " threads";
    // The lanes at work use the whole share and no more.
    for (int threads = 1; threads <= 16; ++threads)
        for (int lanes = 1; lanes <= 8; ++lanes) {
            const int working = GigaAMLanes::lanesNow(lanes, threads);
            int sum = 0;
            for (int lane = 0; lane < working; ++lane)
                sum += GigaAMLanes::threadsOfLane(lane, working, threads);
            EXPECT_EQ(sum, threads) << lanes << " lanes, " << threads << " threads";
        }
}

} // namespace
} // namespace ostrel
