#include "OstrelService/Engines/GigaAM/GigaAMWindowQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace ostrel {
namespace {

using Emissions = GigaAMWindowQueue::Emissions;

Emissions marked(int token) { return {{token, 0.0}}; }

const std::function<int()> allWork = [] { return 8; };

// Windows go out once each, in order, and come back in window order however
// their lanes finish.
TEST(GigaAMWindowQueue, HandsEachWindowOutOnceAndReportsInWindowOrder)
{
    GigaAMWindowQueue queue(3);
    EXPECT_EQ(queue.take(0, allWork, {}), 0u);
    EXPECT_EQ(queue.take(1, allWork, {}), 1u);
    EXPECT_EQ(queue.take(0, allWork, {}), 2u);
    EXPECT_EQ(queue.take(1, allWork, {}), std::nullopt);
    queue.finish(2, marked(2));
    queue.finish(0, marked(0));
    std::atomic<bool> reported{false};
    std::thread waiter([&] {
        EXPECT_EQ(queue.await(0), marked(0));
        EXPECT_EQ(queue.await(1), marked(1)); // waits for the lane still on it
        reported = true;
    });
    queue.finish(1, marked(1));
    waiter.join();
    EXPECT_TRUE(reported);
    EXPECT_EQ(queue.await(2), marked(2));
}

// A lane at or above the lanes that may work waits; when a window ends it
// asks again, and works once the share has grown to it.
TEST(GigaAMWindowQueue, ALaneBeyondTheWorkingOnesWaitsForAWindowToEnd)
{
    GigaAMWindowQueue queue(3);
    std::atomic<int> working{1};
    std::atomic<int> asked{0};
    // Counted once the share is read, so that the change below can never
    // reach the ask the test waits for.
    const std::function<int()> share = [&] {
        const int lanes = working.load();
        ++asked;
        return lanes;
    };
    EXPECT_EQ(queue.take(0, share, {}), 0u);
    std::optional<std::size_t> second;
    std::thread lane([&] { second = queue.take(1, share, {}); });
    // The waiting lane asked once; it asks again only after a window ends.
    while (asked.load() < 2)
        std::this_thread::yield();
    working = 2;
    queue.finish(0, marked(0));
    lane.join();
    EXPECT_EQ(second, 1u);
    EXPECT_GE(asked.load(), 3);
}

// The first failure ends the handing out: a waiting lane and later takes get
// nothing, the windows before it still report, and its error is rethrown.
TEST(GigaAMWindowQueue, AFailedWindowEndsTheCallAtItsTurn)
{
    GigaAMWindowQueue queue(4);
    const std::function<int()> one = [] { return 1; };
    EXPECT_EQ(queue.take(0, one, {}), 0u);
    EXPECT_EQ(queue.take(0, one, {}), 1u);
    std::optional<std::size_t> waiting = 99;
    std::thread lane([&] { waiting = queue.take(3, one, {}); });
    queue.finish(0, marked(0));
    queue.fail(1, std::make_exception_ptr(std::runtime_error("window 1")));
    lane.join();
    EXPECT_EQ(waiting, std::nullopt);
    EXPECT_EQ(queue.take(0, one, {}), std::nullopt);
    EXPECT_EQ(queue.await(0), marked(0));
    EXPECT_THROW(queue.await(1), std::runtime_error);
}

// A stop request ends a lane's wait with nothing taken.
TEST(GigaAMWindowQueue, AStopEndsAWaitingLane)
{
    GigaAMWindowQueue queue(2);
    const std::function<int()> one = [] { return 1; };
    std::stop_source stop;
    std::optional<std::size_t> taken = 99;
    std::thread lane([&] { taken = queue.take(1, one, stop.get_token()); });
    stop.request_stop();
    lane.join();
    EXPECT_EQ(taken, std::nullopt);
    EXPECT_EQ(queue.take(0, one, {}), 0u); // the window is still there for a working lane
}

} // namespace
} // namespace ostrel
