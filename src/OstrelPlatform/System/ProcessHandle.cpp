/*
 * Implements ProcessHandle. open takes a pidfd; follow falls back to recording the process's
 * number and start time from /proc/PID/stat when the kernel refuses one. A handle therefore holds
 * a pidfd, follows a pid and start time, or is empty, and gone_ tells an ended process from one
 * that cannot be watched. waitForExit polls the pidfd, or for a followed process rereads its stat
 * with growing pauses. It waits in slices short enough to ask its stop callback.
 */
#include "OstrelPlatform/System/ProcessHandle.hpp"

#include "OstrelCore/Storage/FileIO.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <string>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ostrel {

namespace {

std::optional<ProcessHandle::StatFields> readStat(pid_t pid)
{
    const auto text = FileIO::readBounded("/proc/" + std::to_string(pid) + "/stat", 4096);
    return text ? ProcessHandle::statFields(*text) : std::nullopt;
}

// A zombie has ended: only its parent's wait is missing.
bool endedState(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

} // namespace

ProcessHandle ProcessHandle::open(pid_t pid)
{
    ProcessHandle handle;
    if (pid <= 0)
        return handle;
    // pidfd_open is called through syscall. On failure only ESRCH marks the process as gone; any
    // other error leaves an empty handle that is not gone.
    handle.fd_ = int(::syscall(SYS_pidfd_open, pid, 0));
    if (handle.fd_ < 0)
        handle.gone_ = errno == ESRCH;
    return handle;
}

ProcessHandle ProcessHandle::follow(pid_t pid)
{
    ProcessHandle handle = open(pid);
    if (pid <= 0 || handle.valid() || handle.gone())
        return handle;
    const auto fields = readStat(pid);
    if (!fields) {
        // No /proc to follow it by (then it stays unknown), or no process.
        handle.gone_ = ::kill(pid, 0) != 0 && errno == ESRCH;
        return handle;
    }
    if (endedState(fields->state))
        handle.gone_ = true;
    else
        handle.followed_ = {pid, fields->startTime};
    return handle;
}

std::optional<ProcessHandle::StatFields> ProcessHandle::statFields(std::string_view text)
{
    // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses,
    // so the fields start after the last ')'. The start time is field 22.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    // Example: "123 (a) b) S 1 ..." leaves " S 1 ...", whose first field is the state.
    text.remove_prefix(close + 1);
    StatFields fields;
    constexpr int startTimeField = 22 - 3; // counted from the state, field 3
    // Each field must be preceded by exactly one space. Field 0 is the state and field 19 the
    // start time; the fields between are skipped.
    for (int field = 0; field <= startTimeField; ++field) {
        if (text.empty() || text.front() != ' ')
            return std::nullopt;
        text.remove_prefix(1);
        const auto token = text.substr(0, text.find_first_of(" \n"));
        if (token.empty())
            return std::nullopt;
        if (field == 0) {
            if (token.size() != 1)
                return std::nullopt;
            fields.state = token.front();
        } else if (field == startTimeField) {
            const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), fields.startTime);
            if (error != std::errc() || end != token.data() + token.size())
                return std::nullopt;
        }
        text.remove_prefix(token.size());
    }
    return fields;
}

bool ProcessHandle::followedEnded() const
{
    const auto fields = readStat(followed_.pid);
    if (!fields)
        return ::kill(followed_.pid, 0) != 0 && errno == ESRCH;
    // A changed start time means the number now names a new process, so the followed one has
    // ended.
    return endedState(fields->state) || fields->startTime != followed_.startTime;
}

ProcessHandle::~ProcessHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The moved-from handle is left empty and not gone, so its destructor closes nothing.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), gone_(std::exchange(other.gone_, false)),
      followed_(std::exchange(other.followed_, {}))
{
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        // The current pidfd is closed before the other's is taken, and a move onto itself is
        // skipped so the descriptor is not closed and then kept.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        gone_ = std::exchange(other.gone_, false);
        followed_ = std::exchange(other.followed_, {});
    }
    return *this;
}

bool ProcessHandle::waitForExit(std::chrono::milliseconds timeout, const std::function<bool()>& stop) const
{
    if (!valid())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Without a pidfd nothing wakes the wait: look often at first (a start
    // that fails ends within milliseconds), then every stopInterval.
    auto look = std::chrono::milliseconds(1);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // When a stop callback is given, each slice is at most stopInterval, so the callback is
        // asked at least that often; otherwise one slice covers all the time left.
        const auto slice = std::max(std::chrono::milliseconds(0), stop ? std::min(left, stopInterval) : left);
        if (fd_ < 0) {
            if (followedEnded())
                return true;
            std::this_thread::sleep_for(std::min(slice, look));
            // Pauses go 1, 2, 4, ... 32 ms, then stay at 50.
            look = std::min(look * 2, stopInterval);
        } else {
            pollfd ended{fd_, POLLIN, 0};
            // A pidfd becomes readable when the process ends; EINTR simply starts another round.
            const int n = ::poll(&ended, 1, int(slice.count()));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
        // The time left is checked after the look, so a zero timeout still looks once: left 0
        // gives a slice of 0, one poll or stat, then false.
        if (left.count() <= 0 || (stop && stop()))
            return false;
    }
}

} // namespace ostrel
