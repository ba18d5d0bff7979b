// A handle on another process (a pidfd, or where none can be had its number
// and start time): it names that process and no other, so a process number
// reused after it ended cannot fool a wait. Used to wait for an instance
// being replaced, to watch a call application's processes, to follow a
// service on its way up, and to tell a service that died from one that only
// closed a link.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace ostrel {

class ProcessHandle {
public:
    // The process `pid`; an empty handle when it cannot be watched (see gone()).
    static ProcessHandle open(pid_t pid);
    // The same where a pidfd can be had; where the kernel refuses one (older
    // than 5.3, or a sandbox's filter) the process is followed by its number
    // and its start time in /proc, which a process reusing the number does
    // not share: fd() is then -1 and the waits look again and again. For a
    // waiter that asks "has it ended?", not for an event loop's watch.
    static ProcessHandle follow(pid_t pid);
    ProcessHandle() = default;
    // Takes over a pidfd (-1: empty).
    explicit ProcessHandle(int pidfd) : fd_(pidfd) {}
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    bool valid() const { return fd_ >= 0 || followed_.pid > 0; }
    // Readable once the process has ended: for an event loop to watch (-1
    // for a handle followed without a pidfd).
    int fd() const { return fd_; }
    // An empty handle from open() or follow() because the process had
    // already ended (or never existed), not because it cannot be watched.
    bool gone() const { return gone_; }

    // True once the process has ended; false after `timeout`, for an empty
    // handle, or once `stop` (asked every stopInterval) says so.
    bool waitForExit(std::chrono::milliseconds timeout, const std::function<bool()>& stop = nullptr) const;
    static constexpr std::chrono::milliseconds stopInterval{50};

    // What /proc/PID/stat tells of a process: its state letter and its start
    // time (clock ticks after boot); nothing when the text is not one.
    struct StatFields {
        char state = 0;
        std::uint64_t startTime = 0;
    };
    static std::optional<StatFields> statFields(std::string_view text);

private:
    // A process followed without a pidfd: true once it has ended (a zombie
    // has), or once its number names another process.
    bool followedEnded() const;

    int fd_ = -1;
    bool gone_ = false;
    struct {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
    } followed_;
};

} // namespace ostrel
