#include "OstrelPlatform/System/CpuLoad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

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
    const double available = CpuLoad::availableFraction();
    EXPECT_GT(available, 0.0);
    EXPECT_LE(available, 1.0);
}

// "RAN WAITED SLICES" in nanoseconds; anything else reads as nothing.
TEST(CpuLoad, ReadsWhatAThreadRanAndWaited)
{
    const struct {
        std::string_view text;
        std::optional<std::pair<double, double>> seconds;
    } cases[] = {
        {"15720554 9608178 3\n", std::pair{0.015720554, 0.009608178}},
        {"2000000000 0 1", std::pair{2.0, 0.0}},
        {"7 8", std::pair{7e-9, 8e-9}},
        {"", std::nullopt},
        {"15720554\n", std::nullopt},
        {"-1 5 3\n", std::nullopt},
        {"1x 5 3\n", std::nullopt},
        {"1 5x 3\n", std::nullopt},
        {"1 99999999999999999999 3\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto seconds = CpuLoad::schedstatSeconds(c.text);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
        if (seconds) {
            EXPECT_DOUBLE_EQ(seconds->first, c.seconds->first) << c.text;
            EXPECT_DOUBLE_EQ(seconds->second, c.seconds->second) << c.text;
        }
    }
    const auto live = CpuLoad::threadTimes();
    EXPECT_FALSE(live.empty()); // this thread at least
    for (std::size_t i = 1; i < live.size(); ++i)
        EXPECT_LT(live[i - 1].tid, live[i].tid);
}

// Each thread's times count from the earlier reading; a thread that started
// between counts all of its own, and one whose tid was taken again as well.
TEST(CpuLoad, ThreadsCountFromTheEarlierReading)
{
    const std::vector<CpuLoad::ThreadTimes> earlier{{10, 5.0, 1.0}, {11, 2.0, 0.5}, {12, 3.0, 3.0}, {14, 9.0, 9.0}};
    const std::vector<CpuLoad::ThreadTimes> later{
        {10, 5.5, 1.25}, // ran half a second, waited a quarter
        {11, 2.0, 0.5},  // slept
        {13, 0.2, 0.1},  // started between
        {14, 0.1, 0.0},  // ended, and its tid taken by a new thread
    };                   // 12 ended: left out
    const auto [ran, waited] = CpuLoad::ranAndWaited(earlier, later);
    EXPECT_DOUBLE_EQ(ran, 0.5 + 0.2 + 0.1);
    EXPECT_DOUBLE_EQ(waited, 0.25 + 0.1);
}

// Beside K groups that keep all M CPUs busy, N threads spread over the CPUs
// get M·N/(M + K·N) of them (M/(K + 1) once N reaches M): whatever N, the
// share they say is 1/(K + 1).
TEST(CpuLoad, TheShareIsWhatTheSchedulerGivesBesideTheOthers)
{
    const auto got = [](double m, double k, double n) { return m * std::min(n, m) / (m + k * std::min(n, m)); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        double ran, waited, wall, cpus;
        std::optional<double> share;
    } cases[] = {
        {"quiet, four threads", 4, 0, 1, 8, 1.0},
        {"quiet, twelve threads on eight CPUs", 8, 4, 1, 8, 1.0},
        {"one busy program, one thread", got(8, 1, 1), 1 - got(8, 1, 1), 1, 8, 0.5},
        {"one busy program, three threads", got(8, 1, 3), 3 - got(8, 1, 3), 1, 8, 0.5},
        {"one busy program, eight threads", got(8, 1, 8), 8 - got(8, 1, 8), 1, 8, 0.5},
        {"one busy program, sixteen threads", got(8, 1, 16), 16 - got(8, 1, 16), 1, 8, 0.5},
        {"one busy program, over two seconds", 2 * got(8, 1, 4), 2 * (4 - got(8, 1, 4)), 2, 8, 0.5},
        {"32 busy programs, one thread", got(8, 32, 1), 1 - got(8, 32, 1), 1, 8, 1.0 / 33},
        {"32 busy programs, four threads", got(8, 32, 4), 4 - got(8, 32, 4), 1, 8, 1.0 / 33},
        {"a quota of two CPUs, four threads", 2, 2, 1, 2, 1.0},
        {"hardly asked", 0.2, 0.1, 1, 8, std::nullopt},
        {"never ran", 0, 1, 1, 8, std::nullopt},
        {"too short to tell", 0.01, 0, 0.01, 8, std::nullopt},
        {"no CPUs", 1, 0, 1, 0, std::nullopt},
        {"not a number", nan, 0, 1, 8, std::nullopt},
        {"negative wait", 1, -1, 1, 8, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto share = CpuLoad::shareOfMachine(c.ran, c.waited, c.wall, c.cpus);
        ASSERT_EQ(share.has_value(), c.share.has_value()) << c.what;
        if (share) {
            EXPECT_NEAR(*share, *c.share, 1e-9) << c.what;
        }
    }
}

// A sample `seconds` after `start`: the CPUs were busy `busy` seconds, `own`
// of them the process's, whose thread ran `ran` and waited `waited` seconds.
CpuLoad::Meter::Sample after(const CpuLoad::Meter::Sample& start, double seconds, double busy, double own, double ran,
                             double waited)
{
    auto next = start;
    next.load.wallSeconds += seconds;
    next.load.busySeconds += busy;
    next.load.ownSeconds += own;
    next.threads = {{100, start.threads.at(0).ranSeconds + ran, start.threads.at(0).waitedSeconds + waited}};
    return next;
}

// Beside one program that keeps every CPU busy the job gets half the
// machine although none of it is free; beside 32 such programs, each in a
// session of its own, a thirty-third: a team of one; on a quiet machine
// the whole. Three threads beside one busy program got 24/11 CPUs.
TEST(CpuLoad, TeamsTakeTheShareTheSchedulerGives)
{
    const CpuLoad::Meter::Sample start{{1000, 10, 50, 8}, {{100, 40, 4}}, 8};
    const double besideOne = 24.0 / 11;
    const double besideMany = 8.0 / 40;
    const struct {
        const char* what;
        double busy, own, ran, waited;
        double free;
        int team; // of 8 threads on an 8-core budget
    } cases[] = {
        {"quiet", 6, 6, 6, 0, 1.0, 8},
        {"one busy program", 8, besideOne, besideOne, 3 - besideOne, besideOne / 8, 4},
        {"32 busy programs", 8, besideMany, besideMany, 1 - besideMany, 1.0 / 8, 1},
        {"half the CPUs busy, the process asking little", 4.2, 0.2, 0.2, 0, 0.5, 4},
    };
    for (const auto& c : cases) {
        CpuLoad::Meter meter;
        EXPECT_FALSE(meter.take(start)) << c.what;
        EXPECT_TRUE(meter.due(start.load.wallSeconds + 0.25)) << c.what;
        EXPECT_FALSE(meter.due(start.load.wallSeconds + 0.2)) << c.what;
        ASSERT_TRUE(meter.take(after(start, 1, c.busy, c.own, c.ran, c.waited))) << c.what;
        EXPECT_NEAR(meter.free(), c.free, 1e-9) << c.what;
        EXPECT_EQ(CpuLoad::threadsFor(8, 8, 8 * meter.available()), c.team) << c.what;
    }
}

// Token steps take only the cores no other work wants: what other work left
// free less what the process's threads waited for there. Beside a busy
// program that is one thread, whatever share the scheduler gives; on a
// quiet machine, or beside work on other CPUs, the free cores. Where the
// job shared CPUs with a program that left others idle the estimate errs
// low (three of the four it did not want), never high.
TEST(CpuLoad, TokenStepsTakeTheCoresNoOtherWorkWants)
{
    const CpuLoad::Meter::Sample start{{1000, 10, 50, 8}, {{100, 40, 4}}, 8};
    const double threeBesideOne = 24.0 / 11;
    const struct {
        const char* what;
        double busy, own, ran, waited;
        int team; // of 8 threads on an 8-core budget
    } cases[] = {
        {"quiet, a team of eight", 6, 6, 6, 0, 8},
        {"one busy program, three threads", 8, threeBesideOne, threeBesideOne, 3 - threeBesideOne, 1},
        {"one busy program, one thread", 8, 8.0 / 9, 8.0 / 9, 1.0 / 9, 1},
        {"32 busy programs, one thread", 8, 0.2, 0.2, 0.8, 1},
        {"eight busy threads in the job's session, four threads", 8, 8.0 / 3, 8.0 / 3, 4.0 / 3, 1},
        {"two busy CPUs, six threads on the others", 8, 6, 6, 0, 6},
        {"four busy threads sharing with the job's eight", 8, 16.0 / 3, 16.0 / 3, 8.0 / 3, 3},
    };
    for (const auto& c : cases) {
        CpuLoad::Meter meter;
        meter.take(start);
        ASSERT_TRUE(meter.take(after(start, 1, c.busy, c.own, c.ran, c.waited))) << c.what;
        EXPECT_LE(meter.idle(), meter.free()) << c.what;
        EXPECT_EQ(CpuLoad::threadsFor(8, 8, 8 * meter.idle()), c.team) << c.what;
    }
    const double idle = CpuLoad::idleFraction();
    EXPECT_GT(idle, 0.0);
    EXPECT_LE(idle, 1.0);
}

// A team of long steps takes as many threads as each still get half a CPU:
// beside one busy program a thread on every CPU (the half of the machine
// that is its due comes only so), beside three a CPU in three, beside 32
// one thread, and on a quiet machine all. Only a thread that asked all
// along tells it: one that slept half the span (a model's load, favoured
// when it wakes) tells nothing.
TEST(CpuLoad, AWideTeamTakesAThreadForEachHalfCpuItGets)
{
    const CpuLoad::Meter::Sample start{{1000, 10, 50, 8}, {{100, 40, 4}}, 8};
    const struct {
        const char* what;
        double ran, waited;
        std::optional<int> team; // of 8 threads on an 8-core budget
    } cases[] = {
        {"quiet", 1, 0, 8},
        {"one busy program", 8.0 / 9, 1.0 / 9, 8},
        {"three busy programs", 8.0 / 11, 3.0 / 11, 3},
        {"32 busy programs", 0.2, 0.8, 1},
        {"a thread that slept half the span", 0.5, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        CpuLoad::Meter meter;
        meter.take(start);
        ASSERT_TRUE(meter.take(after(start, 1, 8, c.ran, c.ran, c.waited))) << c.what;
        const auto wide = meter.wideTeamFraction();
        ASSERT_EQ(wide.has_value(), c.team.has_value()) << c.what;
        if (wide) {
            EXPECT_EQ(CpuLoad::threadsFor(8, 8, 8 * *wide), *c.team) << c.what;
        }
    }
}

// An idle service's one thread (a model's load) that met no wait beside a
// busy machine tells no share of eight cores: its team grows a thread a
// measurement until the threads wait, beside one busy program at half the
// machine, and one thread alone that met no wait still grows it.
TEST(CpuLoad, ATeamGrowsFromWhatItsThreadsAskedFor)
{
    const CpuLoad::Meter::Sample start{{1000, 10, 50, 8}, {{100, 40, 4}}, 8};
    // N threads beside one busy program: each ran what the scheduler gave it.
    const auto besideOne = [](double n) { return 8 * n / (8 + n); };
    CpuLoad::Meter meter;
    meter.take(start);
    auto sample = after(start, 1, 8, 1, 1, 0); // one thread, no wait
    ASSERT_TRUE(meter.take(sample));
    EXPECT_EQ(CpuLoad::threadsFor(8, 8, 8 * meter.available()), 2);
    const int expected[] = {3, 4, 4, 4};
    int team = 2;
    for (const int next : expected) {
        sample = after(sample, 1, 8, besideOne(team), besideOne(team), team - besideOne(team));
        ASSERT_TRUE(meter.take(sample));
        const int now = CpuLoad::threadsFor(8, 8, 8 * meter.available());
        EXPECT_EQ(now, next) << "after a team of " << team;
        team = now;
    }
}

// whisper.cpp's team rests while one thread samples the next token: three
// threads that each asked for 60% of the span beside one busy program are a
// team of three, and grow to the half the machine the share gives, not
// held at their average ask of 1.8 threads.
TEST(CpuLoad, ATeamThatRestsBetweenGraphsStillGrows)
{
    const auto teamAfter = [](int threads) {
        const double asked = 0.6 * threads;
        const double got = 1.0 / (1.0 / asked + 1.0 / 8); // beside one busy program
        std::vector<CpuLoad::ThreadTimes> before, later;
        for (int i = 0; i < threads; ++i) {
            before.push_back({100 + i, 10, 1});
            later.push_back({100 + i, 10 + got / threads, 1 + (asked - got) / threads});
        }
        CpuLoad::Meter meter;
        meter.take({{1000, 10, 50, 8}, before, 8});
        EXPECT_TRUE(meter.take({{1008, 10 + got, 51, 8}, later, 8}));
        return CpuLoad::threadsFor(8, 8, 8 * meter.available());
    };
    EXPECT_EQ(CpuLoad::threadsAsking({{100, 10, 1}}, {{100, 10.2, 1.1}, {101, 0.1, 0}}, 0.25), 1);
    EXPECT_EQ(teamAfter(2), 3);
    EXPECT_EQ(teamAfter(3), 4);
    EXPECT_EQ(teamAfter(4), 4);
}

// The share is kept while the threads hardly ask, and forgotten when the
// measurements start again after a pause: the work that comes may meet
// another machine.
TEST(CpuLoad, TheShareLastsAsLongAsTheMeasurements)
{
    const CpuLoad::Meter::Sample start{{1000, 10, 50, 8}, {{100, 40, 4}}, 8};
    const double besideOne = 24.0 / 11;
    CpuLoad::Meter meter;
    meter.take(start);
    auto sample = after(start, 1, 8, besideOne, besideOne, 3 - besideOne);
    meter.take(sample);
    EXPECT_NEAR(meter.available(), 0.5, 1e-9);
    sample = after(sample, 1, 8, 0.1, 0.1, 0);
    ASSERT_TRUE(meter.take(sample));
    EXPECT_NEAR(meter.available(), 0.5, 1e-9);
    sample = after(sample, 3, 24, 0.1, 0.1, 0);
    EXPECT_FALSE(meter.take(sample));
    ASSERT_TRUE(meter.take(after(sample, 1, 8, 0.1, 0.1, 0)));
    EXPECT_NEAR(meter.available(), 1.0 / 8, 1e-9);
}

// A window on one thread beside a busy program takes seconds. The thread
// asked all along, so that span still tells the share and the team grows a
// thread: the reading of the 100 ms after it, while the thread sleeps in
// it, would leave the team the free cores alone, one, for the whole job.
TEST(CpuLoad, AThreadThatAskedAllAlongTellsTheShareAfterALongStep)
{
    const CpuLoad::Meter::Sample start{{1000, 10, 50, 8}, {{100, 40, 4}}, 8};
    const double got = 8.0 / 9; // one thread beside one busy program
    CpuLoad::Meter meter;
    meter.take(start);
    const auto slow = after(start, 9, 8 * 9, 9 * got, 9 * got, 9 * (1 - got));
    EXPECT_FALSE(meter.take(slow));
    ASSERT_TRUE(meter.take(after(slow, 0.1, 0.8, 0, 0, 0)));
    EXPECT_NEAR(meter.free(), 1.0 / 8, 1e-9);
    EXPECT_EQ(CpuLoad::threadsFor(8, 8, 8 * meter.available()), 2);
    // A job of eight threads that ended three seconds into the span: a
    // pause, however much its team asked.
    CpuLoad::Meter paused;
    paused.take(start);
    auto ended = after(start, 9, 8 * 9, 24, 3, 0);
    for (int tid = 101; tid < 108; ++tid)
        ended.threads.push_back({tid, 3, 0});
    EXPECT_FALSE(paused.take(ended));
    ASSERT_TRUE(paused.take(after(ended, 0.1, 0.8, 0, 0, 0)));
    EXPECT_EQ(CpuLoad::threadsFor(8, 8, 8 * paused.available()), 1);
}

} // namespace
} // namespace ostrel
