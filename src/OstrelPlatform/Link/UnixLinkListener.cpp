/*
 * Listens on the service socket and hands each accepted connection, wrapped in a UnixLinkChannel,
 * to a handler. A listener either binds a path while holding an exclusive flock on the sibling
 * ".lock" file, or takes the socket that systemd passed as fd 3. run() starts an accept thread
 * that polls the socket and an eventfd, checks each peer's uid, then calls onConnection. stop()
 * writes the eventfd to wake and join that thread, then removes the socket file, but only if it is
 * still the one bound, before it lets the lock go. lockHolder reads /proc/locks to find the
 * process that holds a path's lock.
 */
#include "OstrelPlatform/Link/UnixLinkListener.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Link/UnixLinkChannel.hpp"
#include "OstrelPlatform/System/OpenFiles.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel {

// Records the device and inode of the bound socket file, so stillAtPath can tell it from a file
// that later replaced it. A systemd listener has an empty path and records nothing.
UnixLinkListener::UnixLinkListener(int fd, int lockFd, std::filesystem::path path)
    : fd_(fd), lockFd_(lockFd), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), path_(std::move(path))
{
    if (wakeFd_ < 0)
        throw std::runtime_error(std::string("cannot make the listener's wake-up: ") + std::strerror(errno));
    // Woken by poll, accept must never block: a connection may go between the two.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    struct stat st {};
    if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0) {
        boundDevice_ = st.st_dev;
        boundInode_ = st.st_ino;
    }
}

// An empty path gives true. Otherwise the file must be a socket with the recorded device and
// inode. A missing file, or another instance's socket bound there since, gives false, so stop
// never unlinks a socket it did not bind.
bool UnixLinkListener::stillAtPath() const
{
    if (path_.empty())
        return true;
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == boundDevice_
           && st.st_ino == boundInode_;
}

// A zero-timeout poll. After stop, fd_ holds -1 and this gives false without calling poll.
bool UnixLinkListener::clientWaiting() const
{
    pollfd wait{fd_.load(), POLLIN, 0};
    return wait.fd >= 0 && ::poll(&wait, 1, 0) > 0 && (wait.revents & POLLIN) != 0;
}

// For a systemd listener, stop returns before closing fd_, so the socket is closed here.
UnixLinkListener::~UnixLinkListener()
{
    stop();
    if (fd_ >= 0)
        ::close(fd_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
    ::close(wakeFd_);
}

namespace {

std::string lockPathOf(const std::filesystem::path& socket) { return socket.string() + ".lock"; }

} // namespace

// The order matters: the lock first, then removal of a stale socket file, then bind. A second
// instance fails the non-blocking flock and throws AlreadyRunning without touching the live
// socket.
std::unique_ptr<UnixLinkListener> UnixLinkListener::bindPath(const std::filesystem::path& path)
{
    const std::string lockPath = lockPathOf(path);
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        throw std::runtime_error("cannot open " + lockPath + ": " + std::strerror(errno));
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        throw AlreadyRunning("another service instance listens on " + path.string());
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof(address.sun_path)) {
        ::close(lockFd);
        throw std::runtime_error("socket path too long: " + p);
    }
    std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
    // Holding the lock, a socket file left at the path is a dead instance's.
    struct stat st {};
    if (lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(p.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Mask 0177 clears the group, other and owner-execute bits, so bind creates the file as 0600.
    // The mask is process-wide and is restored right after the bind.
    const mode_t oldMask = umask(0177); // the socket is born 0600
    const int bound = fd >= 0 ? ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) : -1;
    umask(oldMask);
    if (bound != 0 || ::listen(fd, 64) != 0) {
        const std::string why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        ::close(lockFd);
        throw std::runtime_error("cannot listen on " + p + ": " + why);
    }
    return std::unique_ptr<UnixLinkListener>(new UnixLinkListener(fd, lockFd, path));
}

std::optional<pid_t> UnixLinkListener::lockHolder(const std::filesystem::path& path)
{
    std::ifstream locks("/proc/locks");
    return lockHolderAmong(locks, path);
}

std::optional<pid_t> UnixLinkListener::lockHolderAmong(std::istream& locks, const std::filesystem::path& path)
{
    // O_PATH opens the lock file without reading it, only to learn its identity. When no lock file
    // exists, there is no holder.
    const int fd = ::open(lockPathOf(path).c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto lock = OpenFiles::ofDescriptor(fd);
    ::close(fd);
    if (!lock)
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF"; a waiter's line has
    // "->" after the number. The device there is the inode's own, which is
    // not the one stat tells on btrfs subvolumes or overlayfs: the inode
    // number picks a line and the holder's open files confirm it, told from
    // /proc without a stat of any (one on a hung network mount never returns).
    const std::string inode = ":" + std::to_string(lock->inode);
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, where;
        if (!(fields >> number >> kind >> advisory >> access >> pid >> where) || kind != "FLOCK"
            || !where.ends_with(inode))
            continue;
        pid_t holder = 0;
        const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), holder);
        if (error == std::errc() && end == pid.data() + pid.size() && holder > 0
            && OpenFiles::holdsOpen(holder, *lock))
            return holder;
    }
    return std::nullopt;
}

// Acts only when LISTEN_PID names this process and LISTEN_FDS is at least 1, and takes just the
// first fd. The variables are unset so that processes started later do not take the fds as theirs.
// With lockFd -1 and an empty path, stop neither unlinks nor releases anything.
std::unique_ptr<UnixLinkListener> UnixLinkListener::fromSystemd()
{
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (!pid || !fds || std::strtol(pid, nullptr, 10) != long(getpid()) || std::strtol(fds, nullptr, 10) < 1)
        return nullptr;
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    constexpr int firstFd = 3; // SD_LISTEN_FDS_START
    // Keeps the inherited listening socket out of any program the service executes.
    fcntl(firstFd, F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<UnixLinkListener>(new UnixLinkListener(firstFd, -1, {}));
}

// Both handlers are stored before the thread starts, because the thread reads them. Without
// acceptPeer, only peers with this process's effective uid are taken.
void UnixLinkListener::run(std::function<void(std::unique_ptr<UnixLinkChannel>)> onConnection,
                           std::function<bool(uid_t)> acceptPeer)
{
    onConnection_ = std::move(onConnection);
    acceptPeer_ = acceptPeer ? std::move(acceptPeer) : [](uid_t uid) { return uid == geteuid(); };
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "ostrel.link.acc");
        acceptLoop();
    });
}

// The eventfd counter stays nonzero after this write, so poll keeps reporting the wake-up. A
// second call, as from the destructor, finds no joinable thread and fd_ at -1, and does nothing
// more.
void UnixLinkListener::stop()
{
    const uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
    if (path_.empty() || fd_ < 0)
        return;
    // Unlinked first, while the lock still keeps another instance from
    // binding there; then the lock goes, for the next instance to take.
    if (stillAtPath())
        ::unlink(path_.c_str());
    ::close(fd_.exchange(-1));
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

// The wake fd is checked before accept, so a stop wins over a client that is waiting. Aborted or
// vanished connections are retried at once. Descriptor or memory exhaustion pauses 100 ms, because
// poll would keep reporting the pending connection and the loop would spin. Any other error ends
// the loop with a log line.
void UnixLinkListener::acceptLoop()
{
    for (;;) {
        pollfd waits[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents != 0)
            return; // stopped
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                usleep(100 * 1000);
                continue;
            }
            ostrelLog(std::string("service agent: accepting failed: ") + std::strerror(errno));
            return;
        }
        // The uid is checked before any channel exists. A refused socket is closed, so the peer
        // sees the link end.
        const auto uid = UnixLinkChannel::peerUid(client);
        if (!uid || !acceptPeer_(*uid)) {
            ostrelLog("service agent: refused a connection from uid " + (uid ? std::to_string(*uid) : "?"));
            ::close(client);
            continue;
        }
        std::unique_ptr<UnixLinkChannel> channel;
        try {
            channel = std::make_unique<UnixLinkChannel>(client);
        } catch (...) {
            // Not owned by a channel yet: close it here, or the peer waits forever.
            ostrelLog("service agent: dropped a connection: " + describeException(std::current_exception()));
            ::close(client);
            continue;
        }
        try {
            onConnection_(std::move(channel));
        } catch (...) {
            // One link that cannot be set up never ends the listener.
            ostrelLog("service agent: dropped a connection: " + describeException(std::current_exception()));
        }
    }
}

} // namespace ostrel
