// A handle on another process (a pidfd): it names that process and no other,
// so a process number reused after it ended cannot fool a wait. Used to wait
// for an instance being replaced, to watch a call application's processes,
// and to tell a service that died from one that only closed a link.
#pragma once

#include <chrono>
#include <functional>

#include <sys/types.h>

namespace ostrel {

class ProcessHandle {
public:
    // The process `pid`; an empty handle when it cannot be watched (see gone()).
    static ProcessHandle open(pid_t pid);
    ProcessHandle() = default;
    // Takes over a pidfd (-1: empty).
    explicit ProcessHandle(int pidfd) : fd_(pidfd) {}
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Readable once the process has ended: for an event loop to watch.
    int fd() const { return fd_; }
    // An empty handle from open() because the process had already ended (or
    // never existed), not because it cannot be watched.
    bool gone() const { return gone_; }

    // True once the process has ended; false after `timeout`, for an empty
    // handle, or once `stop` (asked every stopInterval) says so.
    bool waitForExit(std::chrono::milliseconds timeout, const std::function<bool()>& stop = nullptr) const;
    static constexpr std::chrono::milliseconds stopInterval{50};

private:
    int fd_ = -1;
    bool gone_ = false;
};

} // namespace ostrel
