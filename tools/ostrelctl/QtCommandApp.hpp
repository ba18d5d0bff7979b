// The Qt core application a command over the session bus needs while it runs
// (QDBus delivers replies and signals through its event loop).
#pragma once

#include <QCoreApplication>

namespace ostrelctl {

struct QtCommandApp {
    int argc = 1;
    char name[10] = "ostrelctl";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

} // namespace ostrelctl
