#include "OstrelCore/Concurrency/Liveness.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;

namespace {

// An owner of posted work as the application has them: it lives on the main
// executor and hops to a worker and back.
struct Owner {
    std::vector<std::string> seen; // main thread only
    Liveness life;
};

TEST(Liveness, ATokenIsAliveWhileItsOwnerIsAndADefaultOneNever)
{
    EXPECT_FALSE(Liveness::Token().alive());
    std::optional<Liveness> life;
    life.emplace();
    const Liveness::Token token = life->token();
    const Liveness::Token copy = token;
    EXPECT_TRUE(token.alive());
    life.reset();
    EXPECT_FALSE(token.alive());
    EXPECT_FALSE(copy.alive());
}

TEST(Liveness, AGuardedTaskDoesNothingOnceTheOwnerIsGone)
{
    std::vector<int> ran;
    std::optional<Liveness> life;
    life.emplace();
    auto task = life->token().guard([&ran](int value) { ran.push_back(value); });
    task(1);
    life.reset();
    task(2);
    EXPECT_EQ(ran, std::vector<int>{1});
}

TEST(Liveness, TheWorkRunsOnTheWorkerAndItsResultReachesMain)
{
    ManualExecutor main;
    SerialQueue worker("test.liveness");
    Owner owner;
    std::thread::id workedOn;
    onWorkerThenMain(
        worker, main, owner.life.token(),
        [&workedOn]() noexcept {
            workedOn = std::this_thread::get_id();
            return std::string("read");
        },
        [&owner, &main](const std::string& result) {
            EXPECT_TRUE(main.isCurrent());
            owner.seen.push_back(result);
        });
    worker.sync([] {});
    EXPECT_NE(workedOn, std::this_thread::get_id());
    EXPECT_TRUE(owner.seen.empty()) << "the main part waits for the main executor";
    main.runUntilIdle();
    EXPECT_EQ(owner.seen, std::vector<std::string>{"read"});
}

// Gone after the work ran, before main took its result: the main part
// never runs. Gone before the worker reached it: the work is skipped too.
TEST(Liveness, AnOwnerGoneBeforeEitherPartRunsNeverSeesIt)
{
    ManualExecutor main;
    ManualExecutor worker;
    int worked = 0;
    int reported = 0;
    auto post = [&](Liveness& life) {
        onWorkerThenMain(
            worker, main, life.token(), [&worked]() noexcept { ++worked; }, [&reported] { ++reported; });
    };

    auto afterWork = std::make_unique<Liveness>();
    post(*afterWork);
    worker.runUntilIdle();
    EXPECT_EQ(main.pending(), 1);
    afterWork.reset();
    main.runUntilIdle();
    EXPECT_EQ(worked, 1);
    EXPECT_EQ(reported, 0);

    auto beforeWork = std::make_unique<Liveness>();
    post(*beforeWork);
    beforeWork.reset();
    worker.runUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(worked, 1);
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(main.pending(), 0);
}

// Hops posted to one worker keep their order there and on main, also when
// main runs between them and the worker is a real thread.
TEST(Liveness, HopsThroughOneWorkerKeepTheirOrder)
{
    ManualExecutor main;
    SerialQueue worker("test.liveness.order");
    Owner owner;
    std::vector<int> worked; // the worker's thread only, read after a sync
    for (int i = 0; i < 50; ++i) {
        onWorkerThenMain(
            worker, main, owner.life.token(),
            [&worked, i]() noexcept {
                worked.push_back(i);
                return i;
            },
            [&owner](int value) { owner.seen.push_back(std::to_string(value)); });
        if (i % 7 == 0)
            main.runUntilIdle();
    }
    worker.sync([] {});
    main.runUntilIdle();
    std::vector<std::string> expected;
    std::vector<int> inOrder;
    for (int i = 0; i < 50; ++i) {
        expected.push_back(std::to_string(i));
        inOrder.push_back(i);
    }
    EXPECT_EQ(worked, inOrder);
    EXPECT_EQ(owner.seen, expected);
}

} // namespace
