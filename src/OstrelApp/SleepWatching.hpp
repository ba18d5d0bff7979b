// The system's sleep notice and a delay inhibitor, as the capture wiring
// drives them. The desktop form listens to logind; tests use a fake.
#pragma once

#include <functional>

namespace ostrel {

class SleepWatching {
public:
    virtual ~SleepWatching() = default;
    // Called for every "about to sleep" notice (on the main thread).
    virtual void setOnWillSleep(std::function<void()> handler) = 0;
    // Holds a delay inhibitor while true; false releases it at once.
    virtual void setInhibitorWanted(bool wanted) = 0;
};

} // namespace ostrel
