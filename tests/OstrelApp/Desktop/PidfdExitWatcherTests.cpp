// The pidfd exit watcher with real child processes: one of several exiting
// does nothing, the last one fires once; gone processes fire on the next turn;
// a cancelled watch never fires.
#include "OstrelApp/Desktop/PidfdExitWatcher.hpp"

#include "DesktopTestApp.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

struct Children {
    std::vector<int> pids;
    explicit Children(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (;;)
                    ::pause();
            }
            pids.push_back(pid);
        }
    }
    void kill(int pid)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ~Children()
    {
        for (const int pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(PidfdExitWatcher, FiresOnceWhenTheLastProcessHasExited)
{
    test::desktopTestApp();
    Children children(3);
    PidfdExitWatcher watcher;
    int fired = 0;
    watcher.watch(children.pids, [&] { ++fired; });
    EXPECT_EQ(watcher.watchedCount(), 3u);

    children.kill(children.pids[0]);
    children.kill(children.pids[2]);
    EXPECT_TRUE(test::waitUntil([&] { return watcher.watchedCount() == 1; }));
    EXPECT_EQ(fired, 0);

    children.kill(children.pids[1]);
    EXPECT_TRUE(test::waitUntil([&] { return fired > 0; }));
    // Nothing is watched any more, and what the firing left queued has run.
    EXPECT_EQ(watcher.watchedCount(), 0u);
    ASSERT_TRUE(test::spinPast(0ms));
    EXPECT_EQ(fired, 1);
}

TEST(PidfdExitWatcher, ProcessesAlreadyGoneFireOnTheNextTurn)
{
    test::desktopTestApp();
    int gone = 0;
    {
        Children children(1);
        gone = children.pids[0];
    }
    PidfdExitWatcher watcher;
    int fired = 0;
    watcher.watch({gone}, [&] { ++fired; });
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(test::waitUntil([&] { return fired == 1; }));
}

TEST(PidfdExitWatcher, ACancelledWatchNeverFires)
{
    test::desktopTestApp();
    Children children(1);
    PidfdExitWatcher watcher;
    int fired = 0;
    watcher.watch(children.pids, [&] { ++fired; });
    watcher.cancel();
    EXPECT_EQ(watcher.watchedCount(), 0u);
    children.kill(children.pids[0]);
    // The process has been reaped: the loop polls its descriptor's readiness
    // on every turn it takes until a timer due later than that has fired.
    ASSERT_TRUE(test::spinPast(50ms));
    EXPECT_EQ(fired, 0);
}

} // namespace
