#include "OstrelPlatform/Link/UnixLinkConnector.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Link/UnixLinkChannel.hpp"
#include "OstrelPlatform/System/ProcessHandle.hpp"

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel {

UnixLinkConnector::UnixLinkConnector(Options options) : options_(std::move(options))
{
    if (!options_.acceptPeer)
        options_.acceptPeer = [](uid_t uid) { return uid == geteuid(); };
}

std::shared_ptr<UnixLinkConnector> UnixLinkConnector::makeDefault()
{
    Options o;
    o.socketPath = Paths::serviceSocket();
    o.serviceExecutable = serviceExecutable();
    return std::make_shared<UnixLinkConnector>(std::move(o));
}

std::optional<fs::path> UnixLinkConnector::serviceExecutable()
{
    if (const char* exec = std::getenv("OSTREL_SERVICE_EXEC"); exec && exec[0] == '/')
        return fs::path(exec);
    for (const fs::path& candidate : {Paths::executableDir() / "OstrelService",
                                      Paths::installPrefix() / "bin" / "OstrelService",
                                      Paths::installPrefix() / "libexec" / "ostrel" / "OstrelService"}) {
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

int UnixLinkConnector::tryConnect() const
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = options_.socketPath.string();
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

namespace {

// In the child between fork and exec: the service must not start with the
// application's blocked signals (it takes SIGTERM through a signalfd, so a
// blocked mask would make the service deaf to kill and logout) nor with any
// descriptor of the application's (pipes, sockets, the display connection).
// Only async-signal-safe calls.
void resetInheritedState()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaction(signal, &defaults, nullptr); // the C library's own signals refuse: fine
    }
    if (close_range(3, ~0u, 0) != 0) {
        // A kernel before 5.9: close them one by one.
        rlimit limit{};
        const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                ? std::min<rlim_t>(limit.rlim_cur, 1u << 20)
                                : 1u << 20;
        for (rlim_t fd = 3; fd < last; ++fd)
            ::close(int(fd));
    }
}

} // namespace

namespace {

// The service process its hello names, when it runs as the socket's owner:
// the link then tells the service's death from a link it closed and lived
// on. Empty when unknown (an older service, no pidfd support).
ProcessHandle serviceProcess(const ServiceWire::Hello& hello, uid_t owner)
{
    if (!hello.pid || *hello.pid == 0 || *hello.pid > uint64_t(std::numeric_limits<pid_t>::max()))
        return {};
    ProcessHandle process = ProcessHandle::open(pid_t(*hello.pid));
    if (!process.valid())
        return {};
    // The pid must be a process of the socket's owner (our own uid): another
    // uid's process is not the service that greeted us.
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(*hello.pid);
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != owner)
        return {};
    return process;
}

} // namespace

// Double fork: the service becomes nobody's child, needs no reaping and keeps
// running after we exit. Only async-signal-safe calls between fork and exec.
void UnixLinkConnector::startService() const
{
    const std::string exec = options_.serviceExecutable->string();
    const std::string socket = options_.socketPath.string();
    const char* argv[] = {exec.c_str(), "--listen", socket.c_str(), nullptr};
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error(std::string("cannot start the service: ") + std::strerror(errno));
    if (child == 0) {
        setsid();
        if (fork() != 0)
            _exit(0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        resetInheritedState();
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ostrelLog("service client: started " + exec);
}

// The service's greeting, read before the link is handed over. Nothing (EOF,
// garbage, time-out) means the listener was going away: a killed service can
// still accept into its backlog until its socket closes.
std::optional<ServiceWire::Hello> UnixLinkConnector::awaitHello(int fd, std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::microseconds(std::chrono::seconds(1)));
    timeval limit{time_t(left.count() / 1000000), suseconds_t(left.count() % 1000000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    unsigned char header[4];
    std::optional<ServiceWire::Hello> greeted;
    if (::recv(fd, header, 4, MSG_WAITALL) == 4) {
        const uint32_t length = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8
                                | uint32_t(header[3]);
        if (length <= 4096) {
            std::string body(length, '\0');
            if (::recv(fd, body.data(), length, MSG_WAITALL) == ssize_t(length))
                greeted = ServiceWire::decodeHello(nlohmann::json::parse(body, nullptr, false));
        }
    }
    timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof(none));
    return greeted;
}

namespace {
constexpr auto restartEvery = std::chrono::seconds(1);
}

std::unique_ptr<LinkChannel> UnixLinkConnector::connect(LinkHandlers handlers)
{
    const auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
    std::optional<std::chrono::steady_clock::time_point> lastStart;
    for (;;) {
        const int fd = tryConnect();
        if (fd >= 0) {
            const auto uid = UnixLinkChannel::peerUid(fd);
            if (!uid || !options_.acceptPeer(*uid)) {
                ::close(fd);
                throw std::runtime_error("the service socket belongs to another user");
            }
            if (const auto hello = awaitHello(fd, deadline)) {
                auto channel = std::make_unique<UnixLinkChannel>(fd);
                if (ProcessHandle process = serviceProcess(*hello, *uid); process.valid())
                    channel->watchPeerProcess(std::move(process));
                if (!channel->start(std::move(handlers)))
                    throw std::runtime_error("cannot start the link's threads");
                return channel;
            }
            ::close(fd);
            errno = ECONNREFUSED;
        }
        const int error = errno;
        const bool notRunning = error == ENOENT || error == ECONNREFUSED;
        if (!notRunning || !options_.serviceExecutable || std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("cannot connect to " + options_.socketPath.string() + ": " + std::strerror(error));
        // Started again now and then: an instance started while the last one
        // still held the socket's lock (on its way out) gave up at once.
        const auto now = std::chrono::steady_clock::now();
        if (!lastStart || now - *lastStart >= restartEvery) {
            startService();
            lastStart = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace ostrel
