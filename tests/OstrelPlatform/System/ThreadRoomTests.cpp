#include "OstrelPlatform/System/ThreadRoom.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel {
namespace {

// What a caller may start: what the kernel leaves, less what is promised to
// threads not started yet and the threads kept free; never below 0 nor above
// what is asked; everything asked where nothing limits.
TEST(ThreadRoom, FitTakesThePromisedAndTheKeptOffTheFree)
{
    struct Case {
        int wanted;
        std::optional<long> free;
        long promised;
        int keep;
        int expected;
    };
    const Case cases[] = {
        {8, std::nullopt, 0, 2, 8},
        {8, std::nullopt, 100, 2, 8},
        {8, 100, 0, 2, 8},
        {8, 10, 0, 2, 8},
        {8, 9, 0, 2, 7},
        {8, 9, 3, 2, 4},
        {8, 5, 3, 2, 0},
        {8, 4, 3, 2, 0},
        {8, 0, 0, 2, 0},
        {8, 0, 0, 0, 0},
        {8, 3, 0, 0, 3},
        {1, 3, 0, 2, 1},
        {1, 2, 0, 2, 0},
        {0, 50, 0, 2, 0},
        {-3, 50, 0, 2, 0},
        {-3, std::nullopt, 0, 2, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadRoom::fit(c.wanted, c.free, c.promised, c.keep), c.expected)
            << "wanted " << c.wanted << ", free " << (c.free ? std::to_string(*c.free) : "unlimited") << ", promised "
            << c.promised << ", keep " << c.keep;
}

TEST(ThreadRoom, TheTightestLimitLeavesTheRoom)
{
    EXPECT_EQ(ThreadRoom::freeUnder({}), std::nullopt);
    EXPECT_EQ(ThreadRoom::freeUnder({{16, 10}}), 6);
    EXPECT_EQ(ThreadRoom::freeUnder({{16, 10}, {4096, 4094}, {100, 3}}), 2);
    EXPECT_EQ(ThreadRoom::freeUnder({{16, 20}, {100, 3}}), 0); // over a limit lowered below the count
}

TEST(ThreadRoom, LoadavgGivesTheMachinesThreads)
{
    EXPECT_EQ(ThreadRoom::parseLoadavgThreads("0.20 0.18 0.12 1/80 11206\n"), 80);
    EXPECT_EQ(ThreadRoom::parseLoadavgThreads("9.90 5.19 2.12 10/2304 17196"), 2304);
    for (const char* text : {"", "0.20 0.18 0.12", "0.20 0.18 0.12 80 11206", "0.20 0.18 0.12 1/x 7", "1/80 2 3 4"})
        EXPECT_EQ(ThreadRoom::parseLoadavgThreads(text), std::nullopt) << text;
}

// Every lease asks how many threads the user has; reading every process's
// status file each time is kept for when the room is near its end: the
// machine's count (never below the user's) answers while it leaves the room.
TEST(ThreadRoom, TheUsersThreadsAreCountedOneByOneOnlyNearTheLimit)
{
    struct Case {
        std::optional<long> machine;
        long most;
        long needed;
        bool detailed;
    };
    const Case cases[] = {
        {300, 4096, 10, false},
        {4086, 4096, 10, false}, // just the room asked for
        {4087, 4096, 10, true},
        {5000, 4096, 10, true},  // more on the machine than the user may have
        {300, 4096, std::numeric_limits<long>::max(), true},
        {std::nullopt, 4096, 10, true},
    };
    for (const auto& c : cases) {
        int detailReads = 0;
        const ThreadRoom::ThreadCounts counts{[&] { return c.machine; }, [&] {
                                                  ++detailReads;
                                                  return std::optional<long>(42);
                                              }};
        const auto used = ThreadRoom::userThreadsFor(c.most, c.needed, counts);
        EXPECT_EQ(detailReads, c.detailed ? 1 : 0) << c.machine.value_or(-1) << " of " << c.most;
        EXPECT_EQ(used, c.detailed ? std::optional<long>(42) : c.machine);
    }
    // Neither readable: no count, so no limit is assumed by the caller.
    EXPECT_EQ(ThreadRoom::userThreadsFor(100, 1, {[] { return std::optional<long>(); }, [] { return std::optional<long>(); }}),
              std::nullopt);
}

TEST(ThreadRoom, PidsMaxIsMaxOrACount)
{
    EXPECT_EQ(ThreadRoom::parsePidsMax("max\n"), std::nullopt);
    EXPECT_EQ(ThreadRoom::parsePidsMax("16\n"), 16);
    EXPECT_EQ(ThreadRoom::parsePidsMax("0"), 0);
    EXPECT_EQ(ThreadRoom::parsePidsMax(""), std::nullopt);
    EXPECT_EQ(ThreadRoom::parsePidsMax("-1\n"), std::nullopt);
    EXPECT_EQ(ThreadRoom::parsePidsMax("lots"), std::nullopt);
}

// Under RLIMIT_NPROC, as a user with no other process: the room is the limit
// less the user's threads, a lease's room is not promised again until its
// threads have started or it ends, and the threads kept free are never
// promised. Checked in a child (the limit never binds root) that reports the
// first step that went wrong by its exit status.
TEST(ThreadRoom, LeasesShareTheRoomTheLimitLeaves)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a user id with no other process";
    const uid_t uid = 0x30000 + uid_t(getpid() % 0x8000) + 1;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit cap{12, 12};
        if (setrlimit(RLIMIT_NPROC, &cap) != 0 || setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0
            || setresuid(uid, uid, uid) != 0)
            _exit(100);
        // One thread of the user: 11 free.
        const auto alone = ThreadRoom::freeNow();
        if (!alone || *alone != 11)
            _exit(1);
        auto first = ThreadRoom::take(4); // 4 of 11 - 2 kept
        if (first.granted() != 4)
            _exit(2);
        auto second = ThreadRoom::take(8); // 11 - 4 promised - 2 kept
        if (second.granted() != 5)
            _exit(3);
        if (ThreadRoom::take(1).granted() != 0)
            _exit(4);
        // Three of the first lease's threads start and wait: the kernel now
        // counts them, the lease no more; the fourth stays promised.
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&] {
                std::unique_lock guard(lock);
                opened.wait(guard, [&] { return open; });
            });
        first.started(3);
        if (ThreadRoom::freeNow() != 8)
            _exit(5);
        if (ThreadRoom::take(1).granted() != 0) // 8 - (1 + 5) promised - 2 kept
            _exit(6);
        second = ThreadRoom::Lease(); // ends: its room is free again
        if (ThreadRoom::take(8).granted() != 5)
            _exit(7);
        {
            std::lock_guard guard(lock);
            open = true;
        }
        opened.notify_all();
        for (auto& thread : threads)
            thread.join();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

} // namespace
} // namespace ostrel
