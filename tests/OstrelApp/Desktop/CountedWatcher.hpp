// A tray host watcher whose reports are counted, for the Desktop tests.
#pragma once

#include "OstrelApp/Desktop/TrayHostWatcher.hpp"

namespace ostrel::test {

struct CountedWatcher : TrayHostWatcher {
    CountedWatcher()
    {
        onAppeared = [this] { ++appeared; };
        onGone = [this] { ++gone; };
    }
    int appeared = 0;
    int gone = 0;
};

} // namespace ostrel::test
