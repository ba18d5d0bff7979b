#include "OstrelApp/Desktop/TerminationSignals.hpp"

#include "DesktopTestApp.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <pthread.h>
#include <vector>

using namespace ostrel;

namespace {

// The signals are sent to this (blocking) thread only: the test process has
// other threads that do not block them.
TEST(TerminationSignals, EachSignalArrivesOnTheLoopInOrder)
{
    test::desktopTestApp();
    TerminationSignals::block();
    std::vector<int> received;
    TerminationSignals watcher([&](int number) { received.push_back(number); });
    ASSERT_TRUE(watcher.isWatching());
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        pthread_kill(pthread_self(), number);
    QElapsedTimer clock;
    clock.start();
    while (received.size() < 3 && clock.elapsed() < test::patienceMs())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Pending standard signals are read lowest number first.
    EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGINT, SIGTERM}));
}

} // namespace
