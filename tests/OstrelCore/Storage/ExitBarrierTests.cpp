#include "OstrelCore/Storage/ExitBarrier.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/ThreadState.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Closing the barrier is for good, so the scenario runs in a child process
// (a death test) and reports by its exit code: 0 when every step held.
int scenario()
{
    std::promise<void> inside;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    std::thread writer([&] {
        ostrel::ExitBarrier::Scope writing;
        inside.set_value();
        release.get_future().wait();
        finished = true;
    });
    inside.get_future().wait();
    if (ostrel::ExitBarrier::closeAndWait(10ms))
        return 1; // a write was under way: the bounded wait must give up
    release.set_value();
    if (!ostrel::ExitBarrier::closeAndWait(ostrel::test::patience()) || !finished)
        return 2;
    writer.join();

    std::atomic<bool> admitted{false};
    std::atomic<pid_t> lateId{0};
    std::thread late([&] {
        lateId = ostrel::test::threadId();
        ostrel::ExitBarrier::Scope writing; // parked: no write starts once closed
        admitted = true;
    });
    // Looked at once the thread sleeps: parked, or (wrongly) admitted and gone.
    ostrel::test::eventually([&] { return admitted || (lateId != 0 && ostrel::test::sleeps(lateId)); });
    late.detach();
    return admitted ? 3 : 0;
}

TEST(ExitBarrier, WaitsForAWriteUnderWayThenAdmitsNoNewOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(scenario()), ::testing::ExitedWithCode(0), "");
}

// A group of writes under one outer scope (a job's transcripts and its
// meta.json): a write of the group that begins after the barrier closed still
// runs, so the group finishes whole instead of stopping half-way.
int nestedScenario()
{
    std::promise<void> inside;
    std::atomic<bool> secondWritten{false};
    std::thread writer([&] {
        ostrel::ExitBarrier::Scope group;
        { ostrel::ExitBarrier::Scope first; }
        inside.set_value();
        while (!ostrel::ExitBarrier::closed())
            std::this_thread::yield();
        ostrel::ExitBarrier::Scope second; // inside the group: never parked
        secondWritten = true;
    });
    inside.get_future().wait();
    if (!ostrel::ExitBarrier::closeAndWait(ostrel::test::patience())) {
        writer.detach(); // parked for good: the group never finished
        return 1;
    }
    writer.join();
    return secondWritten ? 0 : 2;
}

TEST(ExitBarrier, AWriteInsideAGroupUnderWayFinishesAfterTheClose)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(nestedScenario()), ::testing::ExitedWithCode(0), "");
}

} // namespace
