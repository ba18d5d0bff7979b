/*
 * Opens a process handle for pid and waits on it; when no handle can be opened, the answer is
 * whether the process is already gone.
 */
#include "OstrelApp/Desktop/ProcessWait.hpp"

#include "OstrelPlatform/System/ProcessHandle.hpp"

namespace ostrel::ProcessWait {

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, const std::function<bool()>& stop)
{
    if (pid <= 0)
        return false;
    const ProcessHandle process = ProcessHandle::open(pid);
    if (!process.valid())
        return process.gone();
    return process.waitForExit(timeout, stop);
}

} // namespace ostrel::ProcessWait
