#include "OstrelApp/Desktop/ProcessWait.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ostrel::ProcessWait {

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    if (pid <= 0)
        return false;
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, int(left.count()));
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
