// How the real service program ends: after its idle delay even when no client
// ever came, when its socket file goes, and on SIGTERM when the application's
// client started it, holding nothing of the application's.
#include "OstrelCore/XPC/ServiceClient.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous: the guard against a service that never ends, not a timing goal.
constexpr auto exitLimit = 60s;

class ServiceLifetime : public ::testing::Test {
protected:
    test::TempEnvironment env;
    fs::path socket = env.root() / "run" / "service.sock";

    void SetUp() override
    {
        fs::create_directories(socket.parent_path());
        env.set("OSTREL_SERVICE_SOCKET", socket.string());
    }

    std::unique_ptr<test::Child> startService()
    {
        return std::make_unique<test::Child>(
            std::vector<std::string>{OSTREL_SERVICE_PROGRAM, "--listen", socket.string()},
            (env.root() / "service.out").string());
    }
};

TEST_F(ServiceLifetime, WithNoClientItExitsAfterItsIdleDelay)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "1");
    auto service = startService();
    EXPECT_EQ(service->wait(exitLimit), 0);
}

TEST_F(ServiceLifetime, ItEndsWhenItsSocketFileIsRemovedOrReplaced)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
    for (const bool replace : {false, true}) {
        auto service = startService();
        ASSERT_TRUE(test::eventually([&] { return fs::exists(socket); }, exitLimit));
        fs::remove(socket);
        if (replace) { // another socket at the same path, as a second instance would bind
            const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
            ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            EXPECT_EQ(service->wait(exitLimit), 0) << "replaced";
            ::close(other);
            fs::remove(socket);
        } else {
            EXPECT_EQ(service->wait(exitLimit), 0) << "removed";
        }
    }
}

// The pid of the process listening on a socket path.
pid_t listenerPid(const fs::path& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        cred.pid = 0;
    ::close(fd);
    return cred.pid;
}

// Where each descriptor of a process points ("pipe:[123]", "socket:[456]" ...).
std::map<int, std::string> descriptorsOf(pid_t pid)
{
    std::map<int, std::string> out;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code error;
        const auto target = fs::read_symlink(entry.path(), error);
        out.emplace(std::stoi(entry.path().filename().string()), error ? "?" : target.string());
    }
    return out;
}

// The application takes its termination signals through a signalfd, so they
// are blocked in every thread of it, and it holds descriptors without
// close-on-exec. The service its client starts must take SIGTERM and hold
// none of them.
TEST_F(ServiceLifetime, StartedByABlockingClientItEndsOnSigtermAndHoldsNothingOfIt)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); // the double-forked service becomes our child
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int inherited = 251;
    ASSERT_EQ(::dup2(pipeFds[1], inherited), inherited); // as the application's pipe was
    struct stat pipeStat {};
    ASSERT_EQ(::fstat(inherited, &pipeStat), 0);
    const std::string pipeTarget = "pipe:[" + std::to_string(pipeStat.st_ino) + "]";

    sigset_t termination, previous;
    sigemptyset(&termination);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&termination, signal);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &termination, &previous), 0);
    pid_t service = 0;
    std::set<std::string> ours; // pipes and sockets are named by inodes unique to the system
    {
        UnixLinkConnector::Options options;
        options.socketPath = socket;
        options.serviceExecutable = fs::path(OSTREL_SERVICE_PROGRAM);
        ServiceClient client(std::make_shared<UnixLinkConnector>(options)); // its threads block them too
        EXPECT_EQ(client.pingSync(), "ok");
        service = listenerPid(socket);
        for (const auto& [fd, target] : descriptorsOf(getpid()))
            if (target.rfind("pipe:", 0) == 0 || target.rfind("socket:", 0) == 0)
                ours.insert(target);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(inherited);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ASSERT_GT(service, 0);

    ASSERT_TRUE(ours.count(pipeTarget));
    for (const auto& [fd, target] : descriptorsOf(service)) {
        EXPECT_NE(fd, inherited) << target;
        EXPECT_FALSE(ours.count(target)) << "descriptor " << fd << " is the client's " << target;
    }

    ASSERT_EQ(kill(service, SIGTERM), 0);
    std::optional<int> status;
    test::eventually(
        [&] {
            int raw = 0;
            if (waitpid(service, &raw, WNOHANG) == service)
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return status.has_value();
        },
        exitLimit);
    if (!status) {
        kill(service, SIGKILL);
        waitpid(service, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(status, 0);
}

} // namespace
