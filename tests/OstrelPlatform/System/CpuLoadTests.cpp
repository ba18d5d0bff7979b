#include "OstrelPlatform/System/CpuLoad.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

constexpr std::string_view procStat = "cpu  900 0 300 5000 10 0 0 0 0 0\n"
                                      "cpu0 100 10 50 1000 5 3 2 1 0 0\n"
                                      "cpu1 200 0 100 1000 5 0 0 0 0 0\n"
                                      "cpu2 600 0 150 3000 0 0 0 0 0 0\n"
                                      "intr 123 4 5\n"
                                      "ctxt 987\n";

// Only the allowed CPUs' lines count, the total line never; idle, iowait and
// nice (work that yields to ours) are not busy.
TEST(CpuLoad, SumsTheBusyTicksOfTheAllowedCpus)
{
    const auto both = CpuLoad::busySeconds(procStat, {0, 1}, 100);
    ASSERT_TRUE(both);
    EXPECT_DOUBLE_EQ(both->first, (100 + 50 + 3 + 2 + 1 + 200 + 100) / 100.0);
    EXPECT_EQ(both->second, 2);
    const auto missing = CpuLoad::busySeconds(procStat, {2, 7}, 100);
    ASSERT_TRUE(missing);
    EXPECT_DOUBLE_EQ(missing->first, 7.5);
    EXPECT_EQ(missing->second, 1);
    EXPECT_FALSE(CpuLoad::busySeconds("cpu0 1 2 3\n", {0}, 100)); // a short line
    EXPECT_FALSE(CpuLoad::busySeconds("cpu0 1 2 x 4 5 6 7 8\n", {0}, 100));
    EXPECT_FALSE(CpuLoad::busySeconds(procStat, {0}, 0));
    EXPECT_EQ(CpuLoad::busySeconds("", {0}, 100)->second, 0);
    const auto huge = CpuLoad::busySeconds("cpu0 9223372036854775807 0 9223372036854775807 0 0 0 0 0\n", {0}, 100);
    ASSERT_TRUE(huge); // summed without overflow
    EXPECT_GT(huge->first, 1e17);
}

// Other work is the CPUs' busy time less the process's own, per CPU and second.
TEST(CpuLoad, OthersAreTheBusyTimeTheProcessDidNotUse)
{
    const CpuLoad::Reading start{100, 10, 1000, 8};
    const struct {
        double busy, own, wall;
        double others;
    } cases[] = {
        {104, 10, 1001, 0.5},   // four CPUs busy with other work
        {108, 14, 1001, 0.5},   // and four with ours
        {108, 18, 1001, 0.0},   // all ours
        {120, 10, 1001, 1.0},   // more than the CPUs: clamped
        {100, 14, 1001, 0.0},   // own time counted late: never below 0
        {101, 10, 1000.01, 0},  // too close to tell
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CpuLoad::othersFraction(start, {c.busy, c.own, c.wall, 8}), c.others)
            << c.busy << " " << c.own << " " << c.wall;
}

// A measurement starts from a reading of the last seconds only: one from a
// quiet minute ago gave a job started under load the quiet machine's team.
TEST(CpuLoad, OnlyARecentReadingStartsAMeasurement)
{
    const struct {
        double age;
        bool recent;
    } cases[] = {{0.0, true}, {0.3, true}, {2.0, true}, {2.5, false}, {13.0, false}, {60.0, false}, {-1.0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(CpuLoad::recentEnough(c.age), c.recent) << c.age << " s";
}

// A team keeps its threads while its budget fits the free cores, and is cut
// in proportion with the teams it shares the budget with when it does not.
TEST(CpuLoad, ThreadsFollowTheFreeCores)
{
    const struct {
        int threads, budget;
        double freeCores;
        int expected;
    } cases[] = {
        {8, 8, 8.0, 8}, {8, 8, 4.0, 4}, {4, 4, 4.0, 4}, {4, 4, 6.0, 4},  // one team
        {4, 8, 4.0, 2}, {3, 8, 4.0, 2}, {4, 8, 8.0, 4}, {4, 8, 7.5, 4},  // a channel of a job's 8
        {8, 8, 0.1, 1}, {0, 0, 8.0, 1}, {8, 2, 4.0, 4}, {2, 8, -1.0, 1}, // floors and odd input
    };
    for (const auto& c : cases)
        EXPECT_EQ(CpuLoad::threadsFor(c.threads, c.budget, c.freeCores), c.expected)
            << c.threads << " of " << c.budget << " with " << c.freeCores << " free";
    const double free = CpuLoad::freeFraction();
    EXPECT_GT(free, 0.0);
    EXPECT_LE(free, 1.0);
}

} // namespace
} // namespace ostrel
