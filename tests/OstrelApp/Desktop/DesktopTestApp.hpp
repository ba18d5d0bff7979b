// The one QApplication of the Desktop tests (offscreen platform), and waits
// that run its event loop.
#pragma once

#include "Support/Patience.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace ostrel::test {

inline QApplication& desktopTestApp()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// Runs the event loop until done() holds (true) or ms have passed (false).
inline bool waitUntil(const std::function<bool()>& done, int ms = patienceMs())
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop until a timer due `after` from now has fired (true),
// however late the loop runs: Qt delivers posted events before timers, and
// due timers in the order of their deadlines, so whatever was posted before,
// or fell due before it, has had its turn by then.
inline bool spinPast(std::chrono::milliseconds after)
{
    bool passed = false;
    QTimer::singleShot(after, [&passed] { passed = true; });
    return waitUntil([&passed] { return passed; });
}

} // namespace ostrel::test
