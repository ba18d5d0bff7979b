// Runs under tests/Support/pulse-rig: the connection's own reconnecting.
#include "OstrelPlatform/Pulse/PulseConnection.hpp"

#include "Support/PulseRig.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;
using Clock = std::chrono::steady_clock;

namespace {

// While the server is away the connection keeps trying every 250 ms, so it
// is back well within a second of the server's return.
TEST(PulseConnection, ReconnectsSoonAfterTheServerIsBack)
{
    std::mutex lock;
    int readies = 0;
    Clock::time_point readyAt;
    PulseConnection::Handlers handlers;
    handlers.onReady = [&](pa_context*) {
        std::lock_guard guard(lock);
        ++readies;
        readyAt = Clock::now();
    };
    PulseConnection connection("Ostrel test", {}, "pulse-test", handlers);
    ASSERT_TRUE(connection.connected());
    rigDaemon("stop");
    ASSERT_TRUE(waitUntil([&] { return !connection.connected(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // attempts fail meanwhile
    rigDaemon("start"); // returns once the daemon answers
    const auto back = Clock::now();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(lock);
        return readies == 2;
    }));
    std::lock_guard guard(lock);
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(readyAt - back);
    std::cout << "reconnected " << delay.count() << " ms after the server answered again\n";
    EXPECT_LT(delay, std::chrono::milliseconds(750));
}

} // namespace
