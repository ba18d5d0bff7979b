// How the real service program ends: after its idle delay even when no client
// ever came, when its socket file goes, on SIGTERM when the application's
// client started it, holding nothing of the application's, and at every point
// of its start-up, also when it may not start enough threads.
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "OstrelPlatform/System/ProcessHandle.hpp"
#include "OstrelPlatform/System/ThreadWaits.hpp"
#include "ServiceAsUser.hpp"
#include "ServiceStarting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/CountedStarts.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <future>
#include <poll.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The guard against a service that never ends, not a timing goal.
const auto exitLimit = test::patience();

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
        ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));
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

// The numerical runtimes and the decoder a job needs, by the files a process maps.
bool mapsAnyOf(pid_t pid, const std::vector<std::string>& libraries)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    for (const auto& library : libraries)
        if (text.find(library) != std::string::npos)
            return true;
    return false;
}

// A start costs what its first answer needs: the service answers a ping
// holding none of the numerical runtimes nor the decoder, and loads them
// for the first job that needs an engine.
TEST_F(ServiceLifetime, ItAnswersBeforeItLoadsTheEnginesAndLoadsThemForAJob)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
    const std::vector<std::string> heavy{"libtorch", "libgomp", "libggml", "libopenblas", "libavcodec", "libdnnl"};
    auto service = startService();
    UnixLinkConnector::Options options;
    options.socketPath = socket; // no program: this client never starts one
    ServiceClient client(std::make_shared<UnixLinkConnector>(options));
    ASSERT_TRUE(test::eventually([&] {
        try {
            return client.pingSync() == "ok";
        } catch (const std::exception&) {
            return false;
        }
    }, exitLimit));
    EXPECT_FALSE(mapsAnyOf(service->pid(), heavy));
    // No model is installed here: the prewarm fails, after loading the engines.
    EXPECT_ANY_THROW(client.prewarmSync("whisper"));
    EXPECT_TRUE(mapsAnyOf(service->pid(), {"libtorch_cpu"}));
    EXPECT_TRUE(mapsAnyOf(service->pid(), {"libavcodec"}));
    EXPECT_EQ(client.pingSync(), "ok");
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(exitLimit), 0);
}

// Arguments it does not take end it at once with its usage line, as the
// developer command line does, rather than serving as if none were given.
TEST_F(ServiceLifetime, ArgumentsItDoesNotTakeAreRefusedWithItsUsage)
{
    for (const std::string arguments : {"--bogus", "--listen", "--version extra", "--listen a --listen b", "serve"}) {
        SCOPED_TRACE(arguments);
        const auto run = test::run("(" + std::string(OSTREL_SERVICE_PROGRAM) + " " + arguments + " 2>&1)");
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find("usage: OstrelService [--listen PATH] | --version"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(socket));
    }
}

// A relative socket path names a file in the folder the service was started
// in. Started in a folder that has been removed, it has none: the service
// refuses with that reason rather than listen at the same name in "/" (as
// root) or fail on a lock file there for another user.
TEST_F(ServiceLifetime, ARelativeSocketPathFromARemovedFolderIsRefusedWithTheReason)
{
    const fs::path gone = env.root() / "gone";
    fs::create_directories(gone);
    // Named for this run alone: the test looks for it in "/".
    const std::string name = "ostrel-" + env.root().filename().string() + ".sock";
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "1"); // a service that did listen somewhere ends soon
    const auto run = test::run("(cd '" + gone.string() + "' && rmdir '" + gone.string() + "' && exec "
                               + OSTREL_SERVICE_PROGRAM + " --listen " + name + " 2>&1)");
    std::error_code ignored;
    const bool listenedInRoot = fs::remove("/" + name, ignored);
    fs::remove("/" + name + ".lock", ignored);
    EXPECT_FALSE(listenedInRoot);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("OstrelService: cannot listen on " + name
                           + ": the starting folder it is relative to cannot be found (No such file or directory)"),
              std::string::npos)
        << run.out;
}

// A client connector that starts the service program itself, as the
// application's does when no systemd socket answers.
std::shared_ptr<UnixLinkConnector> startingConnector(const fs::path& socket,
                                                     const fs::path& program = OSTREL_SERVICE_PROGRAM)
{
    UnixLinkConnector::Options options;
    options.socketPath = socket;
    options.serviceExecutable = program;
    return std::make_shared<UnixLinkConnector>(options);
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

// A named pipe a starting script waits at (its `read`) until the test opens it.
class Gate {
public:
    explicit Gate(fs::path path) : path_(std::move(path))
    {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC); // a writer, so the script's open never blocks
        EXPECT_GE(fd_, 0);
    }
    ~Gate() { ::close(fd_); }
    std::string waitHere() const { return "read go < " + test::shellQuoted(path_) + "\n"; }
    // Lets every script through, one line each.
    void open() const { EXPECT_EQ(::write(fd_, std::string(64, '\n').data(), 64), 64); }

private:
    fs::path path_;
    int fd_ = -1;
};

// How long a test looks for a start that must not come: far longer than the
// second after which the client once started another copy.
constexpr auto startWindow = 3s;

// Ends a service the client started (nobody's child) and waits for its end.
void stopDetached(pid_t service)
{
    const ProcessHandle process = ProcessHandle::open(service);
    if (::kill(service, SIGTERM) == 0) {
        EXPECT_TRUE(process.waitForExit(exitLimit)) << "the service outlived SIGTERM";
    }
}

// The connector once started another copy every second while the first
// loaded. Held before it listens, the one started is waited for and no
// other copy comes. It gets the caller's environment as it is: the service
// sets its own waits where the user chose none (the test's has none).
TEST_F(ServiceLifetime, AColdStartStartsOneServiceAndWaitsWhileItComesUp)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
    env.set("GOMP_SPINCOUNT", std::nullopt);
    env.set("OMP_WAIT_POLICY", std::nullopt);
    const Gate gate(env.root() / "gate");
    const test::CountedStarts service(
        env.root() / "starter", gate.waitHere() + "exec " + test::shellQuoted(OSTREL_SERVICE_PROGRAM) + " \"$@\"");
    ServiceClient client(startingConnector(socket, service.program()));
    auto answer = std::async(std::launch::async, [&] { return client.pingSync(); });
    EXPECT_TRUE(test::eventually([&] { return !service.starts().empty(); }, exitLimit));
    EXPECT_FALSE(test::eventually([&] { return service.starts().size() > 1; }, startWindow));
    gate.open();
    EXPECT_EQ(answer.get(), "ok");
    const auto starts = service.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(listenerPid(socket), starts[0].pid);
    EXPECT_EQ(starts[0].spinCount, "unset");
    stopDetached(starts[0].pid);
}

// How the engines' teams wait is the service's to set, before they load,
// and the user's own choice stands (a setting of ours beside the user's
// OMP_WAIT_POLICY would override it): told by the OpenMP runtime itself as
// it loads with the engines, which `--version` loads.
TEST_F(ServiceLifetime, TheEnginesWaitAsTheServiceSetsUnlessTheUserChose)
{
    std::string ours;
    for (const auto& [name, value] : ThreadWaits::settings())
        if (name == "GOMP_SPINCOUNT")
            ours = value;
    ASSERT_FALSE(ours.empty());
    const std::pair<std::string, std::string> cases[] = {
        {"", ours},
        {"OMP_WAIT_POLICY=PASSIVE", "0"},
        {"GOMP_SPINCOUNT=5", "5"},
        {"OMP_WAIT_POLICY=ACTIVE GOMP_SPINCOUNT=7", "7"},
    };
    const std::string marker = "GOMP_SPINCOUNT = '";
    for (const auto& [chosen, spinCount] : cases) {
        SCOPED_TRACE(chosen);
        const auto run = test::run("(env -u GOMP_SPINCOUNT -u OMP_WAIT_POLICY OMP_DISPLAY_ENV=VERBOSE " + chosen
                                   + " " + test::shellQuoted(OSTREL_SERVICE_PROGRAM) + " --version 2>&1 >/dev/null)");
        EXPECT_EQ(run.status, 0);
        const auto at = run.out.find(marker);
        ASSERT_NE(at, std::string::npos) << run.out;
        const auto from = at + marker.size();
        EXPECT_EQ(run.out.substr(from, run.out.find('\'', from) - from), spinCount);
    }
}

// A start-up slower than the ten seconds the client once waited (the test
// build stalls for three idle delays before it serves): the client waits
// while the service lives, and starts no other copy.
TEST_F(ServiceLifetime, AStartUpLongerThanTenSecondsIsWaitedForWhileTheServiceLives)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "4");
    env.set("OSTREL_TEST_SLOW_START", "1");
    const test::CountedStarts service(env.root() / "starter",
                                      "exec " + test::shellQuoted(OSTREL_SERVICE_PROGRAM) + " \"$@\"");
    ServiceClient client(startingConnector(socket, service.program()));
    std::string reply;
    EXPECT_NO_THROW(reply = client.pingSync());
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(service.starts().size(), 1u);
}

// A process holding the socket's lock until the test lets it go, as an
// instance on its way out holds it for a moment.
class LockHolder {
public:
    explicit LockHolder(const fs::path& lockFile)
    {
        int ready[2], release[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]); // else its own copy would keep the release from ever coming
            const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            (void)!::write(ready[1], &held, 1);
            char go = 0;
            (void)!::read(release[0], &go, 1); // until released, or the test is gone
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char held = 0;
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, 1) << "the lock was not taken";
        ::close(ready[0]);
    }
    ~LockHolder() { letGo(); }
    pid_t pid() const { return pid_; }
    // Ends the process, which lets the lock go.
    void letGo()
    {
        if (release_ >= 0)
            ::close(std::exchange(release_, -1));
        if (pid_ > 0)
            ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// An instance on its way out still holds the socket's lock: a copy started
// then would end at once. The client waits for that instance to end and then
// starts one service, which serves.
TEST_F(ServiceLifetime, AStartWaitsForAnInstanceOnItsWayOutToLetTheLockGo)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
    LockHolder leaving(socket.string() + ".lock");
    const test::CountedStarts service(env.root() / "starter",
                                      "exec " + test::shellQuoted(OSTREL_SERVICE_PROGRAM) + " \"$@\"");
    ServiceClient client(startingConnector(socket, service.program()));
    auto answer = std::async(std::launch::async, [&] { return client.pingSync(); });
    EXPECT_FALSE(test::eventually([&] { return !service.starts().empty(); }, startWindow))
        << "started while the lock was held";
    leaving.letGo();
    EXPECT_EQ(answer.get(), "ok");
    const auto starts = service.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(listenerPid(socket), starts[0].pid);
    stopDetached(starts[0].pid);
}

// A start-up slower than the idle delay (the test build stalls for three
// delays just before it listens): the client that started the service waits
// in the socket's backlog and is answered, for the delay runs only once the
// service listens.
TEST_F(ServiceLifetime, AStartUpSlowerThanTheIdleDelayStillServesItsClient)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "0.5");
    env.set("OSTREL_TEST_SLOW_START", "1");
    ServiceClient client(startingConnector(socket));
    std::string reply;
    EXPECT_NO_THROW(reply = client.pingSync());
    EXPECT_EQ(reply, "ok");
}

// Clients come and go around the idle exit: with a delay as short as the
// gap between two clients, each next one comes just as the exit may begin.
// Every ping is answered, by the service or by a fresh one, never dropped by
// one that greeted its link on its way out.
TEST_F(ServiceLifetime, EveryPingAroundTheIdleExitIsAnswered)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "0.005");
    constexpr int rounds = 40;
    int answered = 0;
    for (int round = 0; round < rounds; ++round) {
        test::LogCapture log; // why a ping was not answered
        ServiceClient client(startingConnector(socket));
        try {
            if (client.pingSync() == "ok")
                ++answered;
        } catch (const std::exception& e) {
            std::string lines;
            for (const auto& line : log.lines())
                lines += line + "\n";
            ADD_FAILURE() << "round " << round << ": " << e.what() << "\n" << lines;
        }
    } // each client's link ends as the next one comes
    EXPECT_EQ(answered, rounds);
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

// Whether the process holds a descriptor open on `file`.
bool holdsOpen(pid_t pid, const fs::path& file)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (fs::read_symlink(entry.path(), error) == file)
            return true;
    return false;
}

// Start-up stuck where it waits for another process (here the settings
// file's lock, which an unreadable settings file makes it take): a stop
// signal still ends it at once, with status 0.
TEST_F(ServiceLifetime, AStopSignalEndsAStartUpThatIsStuck)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
    const fs::path settings = Paths::userDefaultsFile();
    fs::create_directories(settings.parent_path());
    test::writeFile(settings, "{ not json");
    const fs::path lockFile = settings.string() + ".lock";
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        auto service = startService();
        ASSERT_TRUE(test::eventually([&] { return holdsOpen(service->pid(), lockFile); }, exitLimit))
            << "start-up never reached the settings lock";
        service->signal(signal);
        EXPECT_EQ(service->wait(exitLimit), 0);
    }
    ::close(lock);
}

// Under a process limit from far too few threads to plenty, the service
// either ends at start-up with a logged reason, or listens and serves a
// link (with a runtime of fewer threads); it never listens deaf to its
// clients, and a stop signal ends it either way.
TEST_F(ServiceLifetime, UnderAThreadLimitItEndsWithAReasonOrServes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the service under a user id with no other process";
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
    const uid_t uid = test::unusedUid();
    const test::UserTree tree(env, uid);
    const fs::path socket = tree.socket();
    const fs::path logFile = Paths::logsDir() / "ostrel.log";
    std::set<std::string> outcomes;
    for (const rlim_t threads : std::initializer_list<rlim_t>{1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 16}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        fs::remove(socket);
        fs::remove(socket.string() + ".lock");
        fs::create_directories(logFile.parent_path());
        test::writeFile(logFile, "");
        tree.handOver();
        const pid_t child = test::startServiceAs(tree, uid, {long(threads), 0, std::nullopt});
        ASSERT_GT(child, 0);
        std::optional<int> status;
        const auto ended = [&] {
            int raw = 0;
            if (!status && waitpid(child, &raw, WNOHANG) == child)
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status.has_value();
        };
        // Either it ends by itself, or it comes to listen.
        test::eventually([&] { return ended() || test::readFile(logFile).find("listening") != std::string::npos; },
                         exitLimit);
        const bool served = !status && test::answersPingAs(socket, uid);
        const std::string log = test::readFile(logFile);
        if (!status) {
            kill(child, SIGTERM);
            test::eventually(ended, exitLimit);
        }
        if (!status) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            ADD_FAILURE() << "neither its start-up nor SIGTERM ended it; log:\n" << log;
            continue;
        }
        if (log.find("listening") != std::string::npos) {
            EXPECT_TRUE(served) << "it listened and served no link; log:\n" << log;
            EXPECT_EQ(*status, 0) << log; // served, then stopped by SIGTERM
            outcomes.insert("served");
        } else {
            EXPECT_TRUE(*status == 1 && log.find("service agent: cannot start: ") != std::string::npos)
                << "status " << *status << "; log:\n" << log;
            outcomes.insert("ended");
        }
    }
    // The table spans both sides of the limit.
    EXPECT_EQ(outcomes, (std::set<std::string>{"ended", "served"}));
}

// The process's resident memory in KiB (VmRSS).
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key)
        if (key == "VmRSS:" && status >> value)
            return value;
    return 0;
}


// Links that send pings and never read the replies make the service queue
// them up to each link's cap; once the links are gone (the service cuts
// them at the cap), the memory goes back to the kernel.
TEST_F(ServiceLifetime, WhatLinksThatNeverReadHeldGoesBackOnceTheyAreGone)
{
    env.set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
    auto service = startService();
    ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));
    const long startKiB = residentKiB(service->pid());
    std::string pings;
    for (int i = 0; i < 10000; ++i)
        pings += test::frameBytes(ServiceWire::call(uint64_t(i + 1), ServiceWire::Method::ping, nlohmann::json::array()));
    std::atomic<long> peakKiB{startKiB};
    std::atomic<int> flooding{8};
    std::vector<std::thread> links;
    for (int l = 0; l < 8; ++l)
        links.emplace_back([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::string hello = test::frameBytes(ServiceWire::hello(false));
                bool open = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == ssize_t(hello.size());
                // Bounded: 64 MiB of replies a link take far fewer pings.
                for (int round = 0; open && round < 2000; ++round)
                    open = ::send(fd, pings.data(), pings.size(), MSG_NOSIGNAL) == ssize_t(pings.size());
            }
            ::close(fd);
            --flooding;
        });
    while (flooding > 0) {
        peakKiB = std::max(peakKiB.load(), residentKiB(service->pid()));
        std::this_thread::sleep_for(50ms);
    }
    for (auto& link : links)
        link.join();
    EXPECT_GT(peakKiB - startKiB, 256 * 1024) << "the links never made the service hold much";
    // Most of it: a thread's heap keeps a little for its next use.
    const long boundKiB = startKiB + (peakKiB - startKiB) / 4;
    const bool gaveBack = test::eventually([&] { return residentKiB(service->pid()) < boundKiB; }, exitLimit);
    EXPECT_TRUE(gaveBack) << "started at " << startKiB << " KiB, peaked at " << peakKiB << " KiB, holds "
                          << residentKiB(service->pid()) << " KiB";
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(exitLimit), 0);
}

} // namespace
