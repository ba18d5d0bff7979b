// The service's listening socket: taken from systemd socket activation or
// bound at a path (guarded by a lock file so only one instance listens).
// Accepts connections from the same user only.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <sys/types.h>

namespace ostrel {

class UnixLinkChannel;

class UnixLinkListener {
public:
    // Another instance already holds the socket's lock.
    struct AlreadyRunning : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Binds `path` (mode 0600) after taking "<path>.lock"; removes a stale socket.
    static std::unique_ptr<UnixLinkListener> bindPath(const std::filesystem::path& path);
    // The socket systemd passed (LISTEN_FDS/LISTEN_PID), if any.
    static std::unique_ptr<UnixLinkListener> fromSystemd();
    // The process holding the lock of the socket at `path` (an instance on
    // its way up or out), read from /proc/locks without touching the lock
    // nor any file the holder has open; nothing when none holds it or the
    // holder cannot be told.
    static std::optional<pid_t> lockHolder(const std::filesystem::path& path);
    // The same, read from `locks` (the text of /proc/locks).
    static std::optional<pid_t> lockHolderAmong(std::istream& locks, const std::filesystem::path& path);
    ~UnixLinkListener();

    // Accepts on a named thread until stop(). A connection from another user is
    // closed and logged; every other one is handed over unstarted.
    void run(std::function<void(std::unique_ptr<UnixLinkChannel>)> onConnection,
             std::function<bool(uid_t)> acceptPeer = {});
    // Stops accepting (idempotent). A socket bound at a path is then let go at
    // once: its file removed (while it is still this one's), the socket closed
    // (connections waiting in its backlog are refused) and the lock released,
    // so a client reaches a fresh instance without waiting for this process to
    // end. A socket systemd passed is left open and never shut down: it is
    // systemd's, and connections waiting there go to the next instance.
    void stop();
    // False once the socket file this listener bound was removed or replaced
    // (its folder deleted, another socket bound there): no client can reach it.
    // Always true for a socket systemd passed.
    bool stillAtPath() const;
    // Whether a client's connection waits in the backlog, not yet accepted:
    // the kernel took it for this listener, which has yet to answer it.
    bool clientWaiting() const;

private:
    UnixLinkListener(int fd, int lockFd, std::filesystem::path path);
    void acceptLoop();

    std::atomic<int> fd_; // -1 once stopped; read by clientWaiting from any thread
    int lockFd_;
    int wakeFd_; // an eventfd that ends the accept loop
    std::filesystem::path path_;
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
    std::function<void(std::unique_ptr<UnixLinkChannel>)> onConnection_;
    std::function<bool(uid_t)> acceptPeer_;
    std::thread thread_;
};

} // namespace ostrel
