/*
 * Runs the service program under a chosen uid, with its own temporary home and XDG folders, and
 * talks to it over a Unix socket using length-prefixed JSON frames. UserTree builds the folder
 * tree, points HOME, the XDG variables and OSTREL_SERVICE_SOCKET at it, and handOver gives it to
 * the uid. startServiceAs then forks and execs the service inside the given limits. replyAs,
 * answersPingAs and HeldLinks each fork a child that takes on the uid before connecting, so every
 * connection comes from that uid. The parent only reads results back through a pipe.
 */
#include "ServiceAsUser.hpp"
#include "Support/Patience.hpp"

#include <cstring>
#include <map>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::test {

namespace fs = std::filesystem;

// The result always lies in 0x30000..0x37FFF and varies with the pid; for example, pid 0x8005
// gives 0x30005.
uid_t unusedUid() { return 0x30000 + uid_t(getpid() % 0x8000); }

// A frame is the body's byte count as four big-endian bytes, then the JSON text; a 300-byte body
// gets the prefix 00 00 01 2C.
std::string frameBytes(const nlohmann::json& frame)
{
    const std::string body = frame.dump();
    const uint32_t n = uint32_t(body.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + body;
}

// The temporary root is made mode 0755. Each of the six variables gets its own subfolder, so the
// service's files never land in the real user's folders.
UserTree::UserTree(TempEnvironment& env, uid_t uid) : uid_(uid)
{
    char pattern[] = "/tmp/ostrel-user.XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("cannot make a folder below /tmp");
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    for (const auto& [name, folder] : std::map<std::string, std::string>{{"HOME", "home"},
                                                                         {"XDG_CONFIG_HOME", "config"},
                                                                         {"XDG_DATA_HOME", "data"},
                                                                         {"XDG_STATE_HOME", "state"},
                                                                         {"XDG_CACHE_HOME", "cache"},
                                                                         {"XDG_RUNTIME_DIR", "run"}}) {
        fs::create_directories(root_ / folder);
        env.set(name, (root_ / folder).string());
    }
    env.set("OSTREL_SERVICE_SOCKET", socket().string());
}

// Removal errors are dropped so the destructor cannot throw, even if the uid left unremovable
// files behind.
UserTree::~UserTree()
{
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// lchown changes symlinks themselves rather than their targets, so nothing outside the tree
// changes owner; failures are ignored.
void UserTree::handOver() const
{
    (void)::chown(root_.c_str(), uid_, uid_);
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        (void)::lchown(entry.path().c_str(), uid_, uid_);
}

// Returns the child's pid, or -1 if fork fails. The child exits 125 if joining the cgroup fails,
// 124 for the CPU mask, 126 for the thread cap or the uid switch, and 127 if exec fails. The
// limits are applied while the child still has its starting privileges. Groups are cleared and the
// gid is set before the uid, because after setresuid the gid could no longer be changed. A uid of
// 0 keeps the current identity.
pid_t startServiceAs(const UserTree& tree, uid_t uid, const ServiceLimits& limits)
{
    const std::string socket = tree.socket().string();
    // Built before the fork, so the child only has to open and write it.
    const std::string procs = limits.cgroup ? (*limits.cgroup / "cgroup.procs").string() : std::string();
    const pid_t child = fork();
    if (child == 0) {
        if (!procs.empty()) {
            const int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
            // Writing "0" to cgroup.procs moves the writing process, here the child, into that
            // cgroup, and the service inherits it.
            if (fd < 0 || ::write(fd, "0", 1) != 1)
                _exit(125);
            ::close(fd);
        }
        if (limits.cpus > 0) {
            cpu_set_t mask;
            CPU_ZERO(&mask);
            // The mask allows CPUs 0 to cpus-1; cpus 2 allows CPUs 0 and 1.
            for (int cpu = 0; cpu < limits.cpus; ++cpu)
                CPU_SET(cpu, &mask);
            if (sched_setaffinity(0, sizeof mask, &mask) != 0)
                _exit(124);
        }
        if (limits.threads) {
            // Soft and hard limits are equal. RLIMIT_NPROC counts every process of the real uid,
            // so it caps the service's threads once the uid is switched.
            const rlimit cap{rlim_t(*limits.threads), rlim_t(*limits.threads)};
            if (setrlimit(RLIMIT_NPROC, &cap) != 0)
                _exit(126);
        }
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(126);
        execl(OSTREL_SERVICE_PROGRAM, OSTREL_SERVICE_PROGRAM, "--listen", socket.c_str(), nullptr);
        _exit(127);
    }
    return child;
}

namespace {

// Complete frames at the front of `bytes`, taken off it.
std::vector<nlohmann::json> takeFrames(std::string& bytes)
{
    std::vector<nlohmann::json> frames;
    while (bytes.size() >= 4) {
        // Reads a big-endian length; an incomplete frame stays in bytes until more data arrives.
        // Bytes 00 00 00 05 followed by only three body bytes stop the loop.
        const uint32_t n = uint32_t(uint8_t(bytes[0])) << 24 | uint32_t(uint8_t(bytes[1])) << 16
            | uint32_t(uint8_t(bytes[2])) << 8 | uint32_t(uint8_t(bytes[3]));
        if (bytes.size() < 4 + size_t(n))
            break;
        // Parsing without exceptions turns malformed JSON into a discarded value instead of
        // throwing, and the frame is still removed.
        frames.push_back(nlohmann::json::parse(bytes.substr(4, n), nullptr, false));
        bytes.erase(0, 4 + size_t(n));
    }
    return frames;
}

} // namespace

// Returns the reply frame whose id is 1, or nullopt if the pipe cannot be made, the bound passes,
// or the link ends first. Other frames are skipped. The child is always killed and reaped.
std::optional<nlohmann::json> replyAs(const fs::path& socket, uid_t uid, ServiceWire::Method method,
                                      const nlohmann::json& arguments, std::chrono::seconds bound)
{
    // Made before the fork, so the child only calls the kernel; it passes on
    // what the service sends, and the test reads it.
    const std::string out = frameBytes(ServiceWire::hello(false)) + frameBytes(ServiceWire::call(1, method, arguments));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps the last byte as the terminator; paths that are too long are cut
    // short.
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    int relay[2];
    if (::pipe2(relay, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        ::close(relay[0]);
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(126);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            _exit(2);
        if (::write(fd, out.data(), out.size()) != ssize_t(out.size()))
            _exit(3);
        static char got[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, got, sizeof got);
            // The relay stops at end of stream or on any read or write error, and the child exits
            // with 0.
            if (n <= 0 || ::write(relay[1], got, size_t(n)) != n)
                _exit(0);
        }
    }
    ::close(relay[1]);
    std::optional<nlohmann::json> reply;
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!reply) {
        // The time left is recomputed on each pass, so the total wait stays within the bound
        // however many chunks arrive.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{relay[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) <= 0)
            break;
        char chunk[1 << 16];
        const ssize_t n = ::read(relay[0], chunk, sizeof chunk);
        if (n <= 0)
            break; // the link ended
        bytes.append(chunk, size_t(n));
        for (const auto& frame : takeFrames(bytes))
            if (ServiceWire::frameType(frame) == "reply" && ServiceWire::member<uint64_t>(frame, "id") == 1u)
                reply = frame;
    }
    ::close(relay[0]);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return reply;
}

bool answersPingAs(const fs::path& socket, uid_t uid)
{
    // True only when a ping reply arrives within 60 seconds and its "r" member is "ok".
    const auto reply = replyAs(socket, uid, ServiceWire::Method::ping, nlohmann::json::array(), std::chrono::seconds(60));
    return reply && ServiceWire::member<std::string>(*reply, "r") == "ok";
}

// The child opens up to 64 links, sends hello and ping on each, and reports how many got data
// within a minute as a single byte. It then holds every answered link open until the destructor
// kills it. held_ is set only if that byte arrives within patienceMs.
HeldLinks::HeldLinks(const fs::path& socket, uid_t uid, int count)
{
    const std::string out = frameBytes(ServiceWire::hello(false))
        + frameBytes(ServiceWire::call(1, ServiceWire::Method::ping, nlohmann::json::array()));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    client_ = fork();
    if (client_ == 0) {
        // Only the kernel is called: the test has other threads.
        ::close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(126);
        pollfd links[64];
        const int n = count < 64 ? count : 64;
        for (int i = 0; i < n; ++i) {
            links[i] = {::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), POLLIN, 0};
            if (links[i].fd < 0 || ::connect(links[i].fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
                || ::write(links[i].fd, out.data(), out.size()) != ssize_t(out.size()))
                _exit(2);
        }
        // Each link either answers (its reply) or ends; a minute at most.
        int open = n, answered = 0;
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        while (open > 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Milliseconds left of the 60000 ms budget, from the monotonic clock.
            const long left = 60000 - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
            if (left <= 0 || ::poll(links, nfds_t(n), int(left)) <= 0)
                break;
            for (int i = 0; i < n; ++i) {
                if (links[i].fd < 0 || links[i].revents == 0)
                    continue;
                char got[4096];
                // One read per link. Data counts as an answer, while end or error closes the link.
                if (::read(links[i].fd, got, sizeof got) > 0)
                    ++answered;
                else
                    ::close(links[i].fd);
                // A negative fd makes poll skip the entry, so each link is counted only once.
                links[i].fd = -1; // answered links stay open, unread
                --open;
            }
        }
        // answered is at most 64, so it fits in one byte.
        const char tally = char(answered);
        (void)::write(ready[1], &tally, 1);
        // Pausing forever keeps the answered sockets open for the service to see.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char tally = 0;
    if (client_ > 0 && ::poll(&wait, 1, test::patienceMs()) > 0 && ::read(ready[0], &tally, 1) == 1)
        held_ = tally;
    ::close(ready[0]);
}

HeldLinks::~HeldLinks()
{
    // Only a started child is killed and reaped.
    if (client_ <= 0)
        return;
    kill(client_, SIGKILL);
    waitpid(client_, nullptr, 0);
}

} // namespace ostrel::test
