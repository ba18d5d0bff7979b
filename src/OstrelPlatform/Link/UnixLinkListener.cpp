#include "OstrelPlatform/Link/UnixLinkListener.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelPlatform/Link/UnixLinkChannel.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel {

UnixLinkListener::UnixLinkListener(int fd, int lockFd, std::filesystem::path path)
    : fd_(fd), lockFd_(lockFd), path_(std::move(path))
{
    struct stat st {};
    if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0) {
        boundDevice_ = st.st_dev;
        boundInode_ = st.st_ino;
    }
}

bool UnixLinkListener::stillAtPath() const
{
    if (path_.empty())
        return true;
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == boundDevice_
           && st.st_ino == boundInode_;
}

UnixLinkListener::~UnixLinkListener()
{
    stop();
    ::close(fd_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::unique_ptr<UnixLinkListener> UnixLinkListener::bindPath(const std::filesystem::path& path)
{
    const std::string lockPath = path.string() + ".lock";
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
    fcntl(firstFd, F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<UnixLinkListener>(new UnixLinkListener(firstFd, -1, {}));
}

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

void UnixLinkListener::stop()
{
    ::shutdown(fd_, SHUT_RDWR); // wakes accept()
    if (thread_.joinable())
        thread_.join();
}

void UnixLinkListener::acceptLoop()
{
    for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                usleep(100 * 1000);
                continue;
            }
            return; // stopped
        }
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
