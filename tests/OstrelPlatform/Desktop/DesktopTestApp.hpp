// The one QApplication of the Desktop tests (offscreen platform).
#pragma once

#include <QApplication>

namespace ostrel::test {

inline QApplication& desktopTestApp()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

} // namespace ostrel::test
