#include "OstrelPlatform/System/ProcessHandle.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ostrel {

ProcessHandle ProcessHandle::open(pid_t pid)
{
    ProcessHandle handle;
    if (pid <= 0)
        return handle;
    handle.fd_ = int(::syscall(SYS_pidfd_open, pid, 0));
    if (handle.fd_ < 0)
        handle.gone_ = errno == ESRCH;
    return handle;
}

ProcessHandle::~ProcessHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), gone_(std::exchange(other.gone_, false))
{
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        gone_ = std::exchange(other.gone_, false);
    }
    return *this;
}

bool ProcessHandle::waitForExit(std::chrono::milliseconds timeout, const std::function<bool()>& stop) const
{
    if (fd_ < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto slice = std::max(std::chrono::milliseconds(0), stop ? std::min(left, stopInterval) : left);
        pollfd ended{fd_, POLLIN, 0};
        const int n = ::poll(&ended, 1, int(slice.count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        if (left.count() <= 0 || (stop && stop()))
            return false;
    }
}

} // namespace ostrel
