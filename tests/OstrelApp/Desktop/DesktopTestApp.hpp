// The one QApplication of the Desktop tests (offscreen platform), and a wait
// that runs its event loop.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>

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
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace ostrel::test
