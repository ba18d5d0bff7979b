#include "OstrelApp/Desktop/ProcessWait.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ostrel::ProcessWait {

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, const std::function<bool()>& stop)
{
    constexpr std::chrono::milliseconds stopInterval{100};
    if (pid <= 0)
        return false;
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (stop && stop()))
            break;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, int((stop ? std::min(left, stopInterval) : left).count()));
        if (n > 0) {
            ended = true;
            break;
        }
        if (n < 0 && errno != EINTR)
            break;
    }
    ::close(fd);
    return ended;
}

} // namespace ostrel::ProcessWait
