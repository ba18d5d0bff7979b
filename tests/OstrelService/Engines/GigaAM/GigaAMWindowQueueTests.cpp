#include "OstrelService/Engines/GigaAM/GigaAMWindowQueue.hpp"
#include "Support/Patience.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace ostrel {
namespace {

using Emissions = GigaAMWindowQueue::Emissions;

Emissions marked(int token) { return {{token, 0.0}}; }

const std::function<int()> allWork = [] { return 8; };

// The lanes that may work, counted once read: a change made after
// `awaitAsks` can never reach the asks it waited for.
class CountedShare {
public:
    explicit CountedShare(int lanes) : working(lanes) {}
    std::atomic<int> working;
    const std::function<int()> read = [this] {
        const int lanes = working.load();
        ++asked_;
        return lanes;
    };
    int asked() const { return asked_.load(); }
    void awaitAsks(int count) const
    {
        const auto until = std::chrono::steady_clock::now() + test::patience();
        while (asked_.load() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }

private:
    std::atomic<int> asked_{0};
};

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
// asks again at once, and works once the share has grown to it.
TEST(GigaAMWindowQueue, ALaneBeyondTheWorkingOnesWaitsForAWindowToEnd)
{
    GigaAMWindowQueue queue(3);
    CountedShare share(1);
    EXPECT_EQ(queue.take(0, share.read, {}), 0u);
    std::optional<std::size_t> second;
    std::thread lane([&] { second = queue.take(1, share.read, {}); });
    // The waiting lane has asked; it asks again once a window ends.
    share.awaitAsks(2);
    share.working = 2;
    queue.finish(0, marked(0));
    lane.join();
    EXPECT_EQ(second, 1u);
    EXPECT_GE(share.asked(), 3);
}

// A waiting lane also asks again while the working lanes' windows run, so a
// share that grows meanwhile starts it then: beside a busy program a lone
// lane's window takes seconds, and the share is measured every quarter.
TEST(GigaAMWindowQueue, AWaitingLaneAsksAgainWhileTheWindowsRun)
{
    GigaAMWindowQueue queue(3);
    CountedShare share(1);
    EXPECT_EQ(queue.take(0, share.read, {}), 0u); // and never finished
    std::stop_source giveUp;
    std::promise<std::optional<std::size_t>> second;
    auto taken = second.get_future();
    std::thread lane([&] { second.set_value(queue.take(1, share.read, giveUp.get_token())); });
    share.awaitAsks(2); // the waiting lane was refused once
    share.working = 2;
    const bool came = taken.wait_for(test::patience()) == std::future_status::ready;
    giveUp.request_stop();
    lane.join();
    ASSERT_TRUE(came) << "the waiting lane did not ask again while window 0 ran";
    EXPECT_EQ(taken.get(), 1u);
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
