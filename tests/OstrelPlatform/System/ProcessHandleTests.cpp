#include "OstrelPlatform/System/ProcessHandle.hpp"
#include "Support/RefusedSyscall.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// A child that lives until it is killed.
pid_t sleepingChild()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;)
            ::pause();
    }
    return pid;
}

// A handle `make` gives on a child tells it alive until it ends, then ended:
// as a zombie (a handle made then says so at once), and once reaped, its
// number free for another; a wait asked to stop returns without the end.
void expectToldAliveThenEnded(ProcessHandle (*make)(pid_t), bool pidfd)
{
    const pid_t child = sleepingChild();
    ASSERT_GT(child, 0);
    const ProcessHandle handle = make(child);
    ASSERT_TRUE(handle.valid());
    EXPECT_EQ(handle.fd() >= 0, pidfd);
    EXPECT_FALSE(handle.gone());
    EXPECT_FALSE(handle.waitForExit(0ms));
    int asked = 0;
    EXPECT_FALSE(handle.waitForExit(1h, [&] { return ++asked == 2; }));
    EXPECT_EQ(asked, 2);

    ::kill(child, SIGKILL);
    EXPECT_TRUE(handle.waitForExit(1h)); // ended, not reaped yet
    const ProcessHandle zombie = make(child);
    EXPECT_TRUE(zombie.gone() || zombie.waitForExit(0ms));
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(handle.waitForExit(0ms)); // reaped: still that process's end

    const ProcessHandle late = make(child);
    EXPECT_FALSE(late.valid());
    EXPECT_TRUE(late.gone());
    EXPECT_FALSE(late.waitForExit(0ms));
}

// The handle names the process it was opened on.
TEST(ProcessHandle, TellsALiveProcessFromOneThatEnded)
{
    expectToldAliveThenEnded(ProcessHandle::open, true);
    expectToldAliveThenEnded(ProcessHandle::follow, true);
}

// Where the kernel refuses a pidfd (one older than 5.3, or a sandbox's
// filter) follow() still names the process, by its number and start time;
// open() gives nothing then.
TEST(ProcessHandle, FollowsAProcessWhereNoPidfdCanBeHad)
{
    for (const int refusal : {ENOSYS, EPERM}) {
        SCOPED_TRACE(refusal);
        std::thread([refusal] {
            ASSERT_TRUE(test::refuseOnThisThread(SYS_pidfd_open, refusal));
            const ProcessHandle refused = ProcessHandle::open(::getpid());
            EXPECT_FALSE(refused.valid());
            EXPECT_FALSE(refused.gone());
            expectToldAliveThenEnded(ProcessHandle::follow, false);
        }).join();
    }
}

// A process's state and start time, read from its /proc stat line: the
// name in parentheses may hold spaces and parentheses of its own.
TEST(ProcessHandle, ReadsTheStateAndStartTimeOfAStatLine)
{
    const std::string tail = " 1 4242 4242 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 ";
    const struct {
        std::string text;
        std::optional<std::pair<char, std::uint64_t>> fields;
    } rows[] = {
        {"4242 (OstrelService) S" + tail + "86884 3133440 415\n", std::pair{'S', 86884}},
        {"4242 (a) b) (c) Z" + tail + "18446744073709551615 0\n", std::pair{'Z', 18446744073709551615u}},
        {"4242 (x) R" + tail + "7", std::pair{'R', 7}},
        {"4242 (x) R" + tail + "18446744073709551616 0", std::nullopt}, // past 64 bits
        {"4242 (x) R" + tail + "-7 0", std::nullopt},
        {"4242 (x) R" + tail, std::nullopt},        // cut before the start time
        {"4242 (x) RS" + tail + "7 0", std::nullopt}, // a state of two letters
        {"4242 (x)  R" + tail + "7 0", std::nullopt},
        {"4242 x R" + tail + "7 0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto fields = ProcessHandle::statFields(row.text);
        ASSERT_EQ(fields.has_value(), row.fields.has_value()) << row.text;
        if (fields) {
            EXPECT_EQ(fields->state, row.fields->first) << row.text;
            EXPECT_EQ(fields->startTime, row.fields->second) << row.text;
        }
    }
}

// No process to name: an empty handle that is not a gone process either.
TEST(ProcessHandle, NoProcessNumberGivesAnEmptyHandle)
{
    for (const pid_t pid : {0, -1}) {
        const ProcessHandle handles[] = {ProcessHandle::open(pid), ProcessHandle::follow(pid)};
        for (const ProcessHandle& handle : handles) {
            EXPECT_FALSE(handle.valid());
            EXPECT_FALSE(handle.gone());
            EXPECT_FALSE(handle.waitForExit(0ms));
        }
    }
}

// One owner of the pidfd: a move hands it over, the last owner closes it.
TEST(ProcessHandle, TheLastOwnerClosesThePidfd)
{
    int fd = -1;
    {
        ProcessHandle first = ProcessHandle::open(::getpid());
        fd = first.fd();
        ASSERT_GE(fd, 0);
        ProcessHandle second(std::move(first));
        EXPECT_FALSE(first.valid()); // NOLINT(bugprone-use-after-move): moved-from state is the point
        EXPECT_EQ(second.fd(), fd);
        ProcessHandle third;
        third = std::move(second);
        EXPECT_EQ(third.fd(), fd);
        EXPECT_FALSE(third.waitForExit(0ms)); // this process lives
        EXPECT_GE(::fcntl(fd, F_GETFD), 0);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

} // namespace
} // namespace ostrel
