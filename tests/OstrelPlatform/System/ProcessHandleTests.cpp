#include "OstrelPlatform/System/ProcessHandle.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <utility>

#include <fcntl.h>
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

// The handle names the process it was opened on: it tells a live process
// from one that ended, also once that ended process is reaped (its number
// free for another), and a wait asked to stop returns without the end.
TEST(ProcessHandle, TellsALiveProcessFromOneThatEnded)
{
    const pid_t child = sleepingChild();
    ASSERT_GT(child, 0);
    const ProcessHandle handle = ProcessHandle::open(child);
    ASSERT_TRUE(handle.valid());
    EXPECT_FALSE(handle.gone());
    EXPECT_FALSE(handle.waitForExit(0ms));
    int asked = 0;
    EXPECT_FALSE(handle.waitForExit(1h, [&] { return ++asked == 2; }));
    EXPECT_EQ(asked, 2);

    ::kill(child, SIGKILL);
    EXPECT_TRUE(handle.waitForExit(1h)); // ended, not reaped yet
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(handle.waitForExit(0ms)); // reaped: still that process's end

    const ProcessHandle late = ProcessHandle::open(child);
    EXPECT_FALSE(late.valid());
    EXPECT_TRUE(late.gone());
    EXPECT_FALSE(late.waitForExit(0ms));
}

// No process to name: an empty handle that is not a gone process either.
TEST(ProcessHandle, NoProcessNumberGivesAnEmptyHandle)
{
    for (const pid_t pid : {0, -1}) {
        const ProcessHandle handle = ProcessHandle::open(pid);
        EXPECT_FALSE(handle.valid());
        EXPECT_FALSE(handle.gone());
        EXPECT_FALSE(handle.waitForExit(0ms));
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
