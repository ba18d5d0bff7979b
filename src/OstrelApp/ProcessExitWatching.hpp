// Waits for a set of processes to have exited. The desktop form uses pidfds
// on the main loop; tests use a fake.
#pragma once

#include <functional>
#include <vector>

namespace ostrel {

class ProcessExitWatching {
public:
    virtual ~ProcessExitWatching() = default;
    // Replaces any earlier watch. onAllExited runs on the main thread once,
    // after the last of the pids has exited (at once for pids already gone).
    virtual void watch(std::vector<int> pids, std::function<void()> onAllExited) = 0;
    virtual void cancel() = 0;
};

} // namespace ostrel
