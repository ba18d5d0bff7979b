#include "OstrelPlatform/Link/UnixLinkConnector.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Link/UnixLinkChannel.hpp"
#include "OstrelPlatform/Link/UnixLinkListener.hpp"
#include "OstrelPlatform/System/ProcessHandle.hpp"

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <stop_token>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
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
// descriptor of the application's (pipes, sockets, the display connection)
// but `keep` (if one), which closes at the exec. Only async-signal-safe calls.
void resetInheritedState(int keep)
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
    const bool closed = keep < 3 ? close_range(3, ~0u, 0) == 0
                                 : (keep == 3 || close_range(3, unsigned(keep) - 1, 0) == 0)
                                       && close_range(unsigned(keep) + 1, ~0u, 0) == 0;
    if (!closed) {
        // A kernel before 5.9: close them one by one.
        rlimit limit{};
        const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                ? std::min<rlim_t>(limit.rlim_cur, 1u << 20)
                                : 1u << 20;
        for (rlim_t fd = 3; fd < last; ++fd)
            if (int(fd) != keep)
                ::close(int(fd));
    }
}

// The service's side of the double fork, up to its exec; an exec that fails
// writes its errno to `report`. Only async-signal-safe calls.
[[noreturn]] void becomeService(const char* const* argv, const char* const* envp, int report)
{
    if (report < 3) // stdin, stdout or stderr are about to become /dev/null
        report = fcntl(report, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    resetInheritedState(report);
    execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    _exit(127);
}

// Reads `size` bytes unless the stream ends first.
bool readReport(int fd, void* into, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(into) + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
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
// running after we exit. The middle process tells the service's pid, and a
// close-on-exec pipe ends at the service's exec (or carries the exec's
// errno), so a start that failed is known at once.
ProcessHandle UnixLinkConnector::startService() const
{
    const std::string exec = options_.serviceExecutable->string();
    const std::string socket = options_.socketPath.string();
    const char* argv[] = {exec.c_str(), "--listen", socket.c_str(), nullptr};
    const auto failure = [&](int error) {
        return std::runtime_error("cannot start the service " + exec + ": " + std::strerror(error));
    };
    // Two pipes, for the two writers are not ordered: the middle process
    // tells the service's pid in one; the other ends at the service's exec
    // (close-on-exec) or carries the exec's errno.
    int told[2], outcome[2];
    if (::pipe2(told, O_CLOEXEC) != 0)
        throw failure(errno);
    if (::pipe2(outcome, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(told[0]);
        ::close(told[1]);
        throw failure(error);
    }
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        for (const int fd : {told[0], told[1], outcome[0], outcome[1]})
            ::close(fd);
        throw failure(error);
    }
    if (child == 0) {
        ::close(told[0]);
        ::close(outcome[0]);
        setsid();
        // Not fork(): it would run the program's fork handlers (Qt's, the
        // libraries') again in this copy of a multi-threaded process, where
        // a lock another thread held at the first fork is never let go; the
        // middle process would hang, and the wait for it below has no limit.
        const pid_t service = _Fork();
        if (service != 0) {
            const pid_t pid = service > 0 ? service : -errno;
            (void)!::write(told[1], &pid, sizeof pid);
            _exit(0);
        }
        ::close(told[1]);
        becomeService(argv, environ, outcome[1]);
    }
    ::close(told[1]);
    ::close(outcome[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t pid = 0;
    const bool known = readReport(told[0], &pid, sizeof pid) && pid > 0;
    ::close(told[0]);
    // Opened as soon as the number is known, before the exec's outcome: a
    // service that already ended leaves a handle that says so (gone()).
    ProcessHandle process = known ? ProcessHandle::follow(pid) : ProcessHandle();
    int execError = 0;
    const bool execFailed = readReport(outcome[0], &execError, sizeof execError);
    ::close(outcome[0]);
    if (!known)
        throw failure(pid < 0 ? int(-pid) : ECHILD);
    if (execFailed)
        throw failure(execError);
    ostrelLog("service client: started " + exec + " (pid " + std::to_string(pid) + ")");
    return process;
}

// The service's greeting, read before the link is handed over. Nothing (EOF,
// garbage, time-out) means the listener was going away: a killed service can
// still accept into its backlog until its socket closes. A service on its way
// up greets once it serves: the wait lasts until `deadline`.
std::optional<ServiceWire::Hello> UnixLinkConnector::awaitHello(int fd, std::chrono::steady_clock::time_point deadline,
                                                                const std::stop_token& stop)
{
    // A client closed meanwhile ends the wait: the read sees the link end.
    const std::stop_callback wake(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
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

// Starts per connect that may end before they bind the socket (a start that
// would meet the lock taken waits for its holder instead), and starts in all:
// one that bound and left before this client reached it (an idle exit shorter
// than the way to it, as tests make it) is followed by another.
constexpr int unboundEndsPerConnect = 3;
constexpr int startsPerConnect = 10;
// Between two tries to reach a service on its way up.
constexpr auto connectRetryPause = std::chrono::milliseconds(20);

bool startEnded(const ProcessHandle& process)
{
    return process.gone() || process.waitForExit(std::chrono::milliseconds(0));
}

// Tells when an entry appears in the socket's folder (a service binding its
// socket there), so that a connect follows the bind at once.
class SocketFolderWatch {
public:
    explicit SocketFolderWatch(const fs::path& socket)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(socket.filename().string())
    {
        const fs::path folder = socket.parent_path().empty() ? fs::path(".") : socket.parent_path();
        if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            ::close(fd_);
            fd_ = -1; // only the pause then
        }
    }
    ~SocketFolderWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SocketFolderWatch(const SocketFolderWatch&) = delete;
    SocketFolderWatch& operator=(const SocketFolderWatch&) = delete;

    int fd() const { return fd_; }
    // Reads what came; true when the socket was bound since the last read.
    bool socketCame() const
    {
        bool came = false;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                came = came || (event->len > 0 && name_ == event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return came;
    }

private:
    int fd_;
    std::string name_;
};

// The retry pause, cut short when the process ends or something appears in
// the socket's folder (poll passes over an fd of -1: no pidfd, no watch).
// True when the socket was bound meanwhile.
bool pauseWhileStarting(const ProcessHandle& process, const SocketFolderWatch& folder)
{
    pollfd waits[2] = {{process.fd(), POLLIN, 0}, {folder.fd(), POLLIN, 0}};
    ::poll(waits, 2, int(connectRetryPause.count()));
    return folder.socketCame();
}

std::string wholeSeconds(std::chrono::milliseconds span) { return std::to_string((span.count() + 999) / 1000) + " s"; }

} // namespace

std::unique_ptr<LinkChannel> UnixLinkConnector::connect(LinkHandlers handlers, std::stop_token stop)
{
    const auto deadline = std::chrono::steady_clock::now() + options_.startLimit;
    const std::string socket = options_.socketPath.string();
    // The service on its way up (or an instance on its way out that still
    // holds the socket's lock), waited for while it lives.
    std::optional<ProcessHandle> starting;
    if (options_.startingService)
        starting = ProcessHandle::follow(*options_.startingService);
    std::optional<SocketFolderWatch> folder; // from the first wait on
    int starts = 0;
    int unboundEnds = 0;
    bool bound = false; // the socket was bound (or reached) since the last start
    for (;;) {
        const int fd = tryConnect();
        if (fd >= 0) {
            const auto uid = UnixLinkChannel::peerUid(fd);
            if (!uid || !options_.acceptPeer(*uid)) {
                ::close(fd);
                throw std::runtime_error("the service socket belongs to another user");
            }
            if (const auto hello = awaitHello(fd, deadline, stop)) {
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
        if (stop.stop_requested())
            throw std::runtime_error("the client was closed before the service answered");
        if (error != ENOENT && error != ECONNREFUSED)
            throw std::runtime_error("cannot connect to " + socket + ": " + std::strerror(error));
        const bool late = std::chrono::steady_clock::now() >= deadline;
        if (options_.serviceExecutable && (!starting || startEnded(*starting))) {
            // A start now would find the lock taken and end at once: the
            // holder is waited for instead, until it serves or it has gone.
            if (const auto holder = UnixLinkListener::lockHolder(options_.socketPath))
                starting = ProcessHandle::follow(*holder);
        }
        if (starting && !startEnded(*starting)) {
            // A listener took the connect (and let it go unanswered): the
            // service came to listen, so its end is none at start. (A refused
            // connect says nothing: a dead instance's socket file refuses too.)
            bound = bound || fd >= 0;
            if (late)
                throw std::runtime_error("the service runs but has not answered on " + socket + " within "
                                         + wholeSeconds(options_.startLimit));
            if (!folder)
                folder.emplace(options_.socketPath); // then at once another try: it may have bound before
            else if (pauseWhileStarting(*starting, *folder))
                bound = true;
            continue;
        }
        const std::string endedAtStart = "the service ended at start without answering on " + socket;
        if (!options_.serviceExecutable)
            throw std::runtime_error(starting ? endedAtStart
                                              : "cannot connect to " + socket + ": " + std::strerror(error));
        if (late)
            throw std::runtime_error("no service answered on " + socket + " within "
                                     + wholeSeconds(options_.startLimit));
        if (starts > 0 && !bound && !(folder && folder->socketCame()))
            ++unboundEnds;
        if (unboundEnds == unboundEndsPerConnect || starts == startsPerConnect)
            throw std::runtime_error(endedAtStart + " (started " + std::to_string(starts) + " times)");
        if (!folder)
            folder.emplace(options_.socketPath);
        bound = false;
        starting = startService();
        ++starts;
    }
}

} // namespace ostrel
