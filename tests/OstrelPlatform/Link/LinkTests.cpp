#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/XPC/ServiceClient.hpp"
#include "OstrelCore/XPC/ServiceWire.hpp"
#include "OstrelPlatform/Link/LinkServer.hpp"
#include "OstrelPlatform/Link/UnixLinkChannel.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "OstrelPlatform/Link/UnixLinkListener.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>
#include <cstring>
#include <sys/un.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ostrel;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// An in-process service with fixed answers.
class EchoService : public OstrelServiceProtocol {
public:
    void transcribeRecorded(std::string, std::string, std::string, bool, std::shared_ptr<OstrelProgressSink> sink,
                            ServiceReply reply) override
    {
        if (sink)
            sink->memoryWait(true);
        reply(std::nullopt);
    }
    void transcribeDropped(std::string, std::string, std::string, std::string, bool,
                           std::shared_ptr<OstrelProgressSink>, ServiceReply reply) override
    {
        reply(std::nullopt);
    }
    void transcribeStreaming(std::string, std::string source, std::string, std::string, bool,
                             std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) override
    {
        if (sink)
            sink->segment(source, 0.5, 1.25);
        reply(std::nullopt);
    }
    void prewarm(std::string engine, ServiceReply reply) override
    {
        reply(engine == "whisper" ? std::nullopt : std::optional<std::string>("engine.unsupported"));
    }
    void cancelAll(ServiceReply reply) override { reply(std::nullopt); }
    void ping(ServiceReply reply) override { reply(std::string("ok")); }
};

struct Served {
    test::TempDir dir;
    std::filesystem::path socket = dir / "service.sock";
    std::atomic<int> active{0};
    std::unique_ptr<LinkServer> server;

    explicit Served(std::function<bool(uid_t)> acceptPeer = {}, LinkServer::Limits limits = {})
    {
        server = std::make_unique<LinkServer>(
            UnixLinkListener::bindPath(socket), [] { return std::make_shared<EchoService>(); },
            [this](int delta) { active += delta; }, std::move(acceptPeer), limits);
        server->start();
    }

    std::shared_ptr<UnixLinkConnector> connector(std::function<bool(uid_t)> acceptPeer = {})
    {
        UnixLinkConnector::Options o;
        o.socketPath = socket;
        o.acceptPeer = std::move(acceptPeer);
        return std::make_shared<UnixLinkConnector>(o);
    }
};

// A raw client: writes frames (or raw bytes) and reads frames back.
struct RawClient {
    int fd = -1;
    explicit RawClient(const std::filesystem::path& socket)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    // The service greets every link first; the tests read what follows.
    void takeServiceHello() { EXPECT_EQ(readFrame().value_or(Json())["t"], "hello"); }
    ~RawClient() { ::close(fd); }
    void writeBytes(const std::string& bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    void writeFrame(const Json& frame)
    {
        const std::string body = frame.dump();
        std::string out(4, '\0');
        const uint32_t n = uint32_t(body.size());
        out[0] = char(n >> 24), out[1] = char(n >> 16), out[2] = char(n >> 8), out[3] = char(n);
        writeBytes(out + body);
    }
    // The next frame, or nothing when the peer closed the link.
    std::optional<Json> readFrame()
    {
        unsigned char h[4];
        if (::recv(fd, h, 4, MSG_WAITALL) != 4)
            return std::nullopt;
        const uint32_t n = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        std::string body(n, '\0');
        if (::recv(fd, body.data(), n, MSG_WAITALL) != ssize_t(n))
            return std::nullopt;
        return Json::parse(body);
    }
    // True when the peer ends the link (EOF), false on a time-out or data.
    bool closedByPeer()
    {
        char byte;
        return ::recv(fd, &byte, 1, 0) == 0;
    }
};

TEST(Link, ClientAndServerOverARealSocket)
{
    Served served;
    ServiceClient client(served.connector());
    EXPECT_EQ(client.pingSync(), "ok");
    EXPECT_NO_THROW(client.prewarmSync("whisper"));
    EXPECT_THROW(client.prewarmSync("gigaam "), OstrelError);

    std::vector<std::string> segments;
    client.transcribeStreamingSync("/s", "/media/a.wav", "ru", "whisper", true,
                                   [&](const std::string& text, double start, double end) {
                                       segments.push_back(text + "@" + std::to_string(start) + "-" + std::to_string(end));
                                   });
    EXPECT_EQ(segments, (std::vector<std::string>{"/media/a.wav@0.500000-1.250000"}));

    std::atomic<int> waits{0};
    client.setMemoryWaitHandler([&](bool) { ++waits; });
    client.transcribeRecordedSync("/s", "ru", "whisper", true);
    client.cancelAllSync(); // ordered after the memory-wait callback
    EXPECT_EQ(waits.load(), 1);
    EXPECT_EQ(served.active.load(), 1);
}

TEST(Link, MalformedRequestsGetAnErrorFrameAndTheLinkStays)
{
    Served served;
    RawClient raw(served.socket);
    raw.takeServiceHello();
    raw.writeFrame(ServiceWire::hello());
    const Json bad[] = {
        {{"t", "call"}, {"id", 1}, {"m", "formatDisk"}, {"a", Json::array()}},
        {{"t", "call"}, {"id", 2}, {"m", "transcribeRecorded"}, {"a", {"/s", "ru", "whisper"}}},
        {{"t", "call"}, {"id", 3}, {"m", "transcribeRecorded"}, {"a", {"s", "ru", "whisper", true}}},
        {{"t", "call"}, {"id", 4}, {"m", "transcribeDropped"}, {"a", {"/s", std::string("/a\0b", 4), "ru", "whisper", true}}},
        {{"t", "call"}, {"id", 5}, {"m", "prewarm"}, {"a", {42}}},
        {{"t", "call"}, {"id", 6}, {"m", "transcribeRecorded"}, {"a", {"/s", "ru", "whisper", "yes"}}},
    };
    for (const auto& frame : bad) {
        raw.writeFrame(frame);
        const auto answer = raw.readFrame();
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["t"], "error");
        EXPECT_EQ((*answer)["id"], frame["id"]);
    }
    raw.writeFrame(ServiceWire::call(7, ServiceWire::Method::ping, Json::array()));
    const auto pong = raw.readFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(*pong, ServiceWire::reply(7, std::string("ok")));
}

// Frames with members of the wrong JSON type, or a huge method name: each
// fails alone and the service keeps answering this client and others.
TEST(Link, WrongMemberTypesNeverTakeTheServiceDown)
{
    Served served;
    RawClient raw(served.socket);
    raw.takeServiceHello();
    raw.writeFrame(ServiceWire::hello());
    const std::string hugeName(1000000, 'x');
    const Json answered[] = {
        {{"t", 5}, {"id", 1}},
        {{"t", Json::array()}, {"id", 2}, {"m", "ping"}, {"a", Json::array()}},
        {{"t", "call"}, {"id", 3}, {"m", 7}, {"a", Json::array()}},
        {{"t", "call"}, {"id", 4}, {"m", "ping"}, {"a", Json::object()}},
        {{"t", "call"}, {"id", 5}, {"m", hugeName}, {"a", Json::array()}},
        {{"t", "reply"}, {"id", 6}, {"r", "ok"}},
    };
    for (const auto& frame : answered) {
        raw.writeFrame(frame);
        const auto answer = raw.readFrame();
        ASSERT_TRUE(answer) << frame.dump().substr(0, 80);
        EXPECT_EQ((*answer)["t"], "error");
        EXPECT_EQ((*answer)["id"], frame["id"]);
        EXPECT_LT((*answer)["message"].get<std::string>().size(), 200u); // never the request text echoed whole
    }
    // Frames without a usable id cannot be answered; they are dropped.
    raw.writeFrame({{"t", "call"}, {"id", "1"}, {"m", "ping"}, {"a", Json::array()}});
    raw.writeFrame({{"t", "call"}, {"id", -4}, {"m", "ping"}, {"a", Json::array()}});
    raw.writeFrame(ServiceWire::call(8, ServiceWire::Method::ping, Json::array()));
    EXPECT_EQ(raw.readFrame(), ServiceWire::reply(8, std::string("ok")));

    ServiceClient other(served.connector());
    EXPECT_EQ(other.pingSync(), "ok");
}

TEST(Link, AHelloOfTheWrongShapeEndsOnlyThatLink)
{
    Served served;
    const Json hellos[] = {
        {{"t", 1}, {"v", 1}},
        {{"t", "hello"}, {"v", "1"}},
        {{"t", "hello"}, {"v", 1.5}},
        {{"t", "hello"}, {"v", -1}},
    };
    for (const auto& hello : hellos) {
        RawClient raw(served.socket);
        raw.takeServiceHello();
        raw.writeFrame(hello);
        EXPECT_TRUE(raw.closedByPeer()) << hello.dump();
    }
    ServiceClient other(served.connector());
    EXPECT_EQ(other.pingSync(), "ok");
}

TEST(Link, ASilentLinkIsClosedAfterTheHelloTimeout)
{
    Served served({}, LinkServer::Limits{64, 200ms});
    RawClient silent(served.socket);
    silent.takeServiceHello();
    RawClient greeted(served.socket);
    greeted.takeServiceHello();
    greeted.writeFrame(ServiceWire::hello());
    EXPECT_TRUE(silent.closedByPeer()); // within the 5 s receive time-out
    greeted.writeFrame(ServiceWire::call(1, ServiceWire::Method::ping, Json::array()));
    EXPECT_EQ(greeted.readFrame(), ServiceWire::reply(1, std::string("ok")));
}

TEST(Link, LinksBeyondTheCapAreClosedAtOnce)
{
    Served served({}, LinkServer::Limits{2, 10000ms});
    RawClient a(served.socket), b(served.socket);
    a.takeServiceHello();
    b.takeServiceHello();
    RawClient c(served.socket);
    EXPECT_TRUE(c.closedByPeer());
    a.writeFrame(ServiceWire::hello());
    a.writeFrame(ServiceWire::call(1, ServiceWire::Method::ping, Json::array()));
    EXPECT_EQ(a.readFrame(), ServiceWire::reply(1, std::string("ok")));
}

// A peer that never reads: the queue stops at its byte cap and the link ends.
TEST(Link, APeerThatNeverReadsLosesTheLinkAtTheQueueCap)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::promise<void> closed;
    UnixLinkChannel channel(fds[0], 1u << 20);
    ASSERT_TRUE(channel.start(LinkHandlers{{}, [&] { closed.set_value(); }}));
    const std::string text(64 * 1024, 'r');
    int sent = 0;
    while (sent < 10000 && channel.send(ServiceWire::reply(uint64_t(sent), text)))
        ++sent;
    EXPECT_LT(sent, 10000); // bounded by bytes, not by a frame count
    EXPECT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(channel.isClosed());
    ::close(fds[1]);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Lowers the address-space limit to half a thread stack above what the process
// maps now, and proves it with a probe mapping of one stack: another thread's
// allocator may unmap between reading the size and setting the limit.
// Returns the previous limit.
rlimit leaveLessThanOneThreadStack()
{
    size_t stackBytes = 0;
    pthread_attr_t defaults;
    pthread_getattr_default_np(&defaults);
    pthread_attr_getstacksize(&defaults, &stackBytes);
    pthread_attr_destroy(&defaults);
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::ifstream status("/proc/self/status");
        std::string key;
        size_t vmKiB = 0;
        while (status >> key)
            if (key == "VmSize:" && status >> vmKiB)
                break;
        rlimit tight = old;
        tight.rlim_cur = vmKiB * 1024 + stackBytes / 2;
        setrlimit(RLIMIT_AS, &tight);
        void* probe = mmap(nullptr, stackBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (probe == MAP_FAILED)
            break;
        munmap(probe, stackBytes);
        setrlimit(RLIMIT_AS, &old);
        std::this_thread::sleep_for(10ms);
    }
    return old;
}

// With no address space left for a thread's stack, the accepted link fails
// alone: the service neither aborts nor stops accepting.
TEST(LinkDeathTest, ALinkWhoseThreadsCannotStartFailsAlone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ostrelLog("link test: tightening the address space"); // the log's thread is up before the limit
            Served served;
            ServiceClient warm(served.connector());
            warm.pingSync(); // the allocator arenas are up before the limit
            const rlimit old = leaveLessThanOneThreadStack();
            bool closed = false;
            {
                RawClient raw(served.socket);
                closed = raw.closedByPeer();
            }
            setrlimit(RLIMIT_AS, &old);
            ServiceClient after(served.connector());
            std::exit(closed && after.pingSync() == "ok" ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

TEST(Link, OversizedOrNonJsonFramesCloseTheLink)
{
    Served served;
    const std::string cases[] = {
        std::string("\x7f\xff\xff\xff", 4),               // claims 2 GiB: refused before allocating
        std::string("\x00\x10\x00\x01", 4),               // 1 MiB + 1
        std::string("\x00\x00\x00\x03", 4) + "{{{",       // not JSON
        std::string("\x00\x00\x00\x02", 4) + "[]",        // JSON, not an object
    };
    for (const auto& bytes : cases) {
        RawClient raw(served.socket);
        raw.takeServiceHello();
        raw.writeFrame(ServiceWire::hello());
        raw.writeBytes(bytes);
        EXPECT_FALSE(raw.readFrame());
    }
}

TEST(Link, LinkWithoutHelloIsClosed)
{
    Served served;
    RawClient raw(served.socket);
    raw.takeServiceHello();
    raw.writeFrame(ServiceWire::call(1, ServiceWire::Method::ping, Json::array()));
    EXPECT_FALSE(raw.readFrame());
}

TEST(Link, PeersOfAnotherUserAreRefusedOnBothEnds)
{
    // Tests run as root, so the other user is simulated by the check itself.
    Served refusing([](uid_t) { return false; });
    ServiceClient toRefusing(refusing.connector());
    EXPECT_THROW(toRefusing.pingSync(), OstrelError);

    Served served;
    ServiceClient suspicious(served.connector([](uid_t uid) { return uid == geteuid() + 1; }));
    EXPECT_THROW(suspicious.pingSync(), OstrelError);
}

TEST(Link, OnlyOneListenerPerSocket)
{
    Served served;
    EXPECT_THROW(UnixLinkListener::bindPath(served.socket), UnixLinkListener::AlreadyRunning);
}

TEST(Link, ConnectionsAreCountedInAndOutOnce)
{
    Served served;
    {
        ServiceClient a(served.connector());
        ServiceClient b(served.connector());
        a.pingSync();
        b.pingSync();
        EXPECT_EQ(served.active.load(), 2);
    }
    for (int i = 0; i < 500 && served.active.load() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(served.active.load(), 0);
}

pid_t readPid(const std::filesystem::path& file)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0)
            return pid;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// The stub service is started on demand, killed mid-request, and started
// again by the next request.
TEST(Link, ServiceStartsOnDemandAndAgainAfterItDied)
{
    test::TempEnvironment env;
    const auto stub = std::filesystem::path(OSTREL_BUILD_DIR) / "tests/Stubs/OstrelServiceStub/OstrelServiceStub";
    const auto pidfile = env.root() / "stub.pid";
    const auto script = env.root() / "script.json";
    test::writeFile(script, R"({"transcribeRecorded":{"delayMs":60000,"memoryWait":true}})");
    env.set("OSTREL_SERVICE_EXEC", stub.string());
    env.set("OSTREL_STUB_PIDFILE", pidfile.string());
    env.set("OSTREL_STUB_SCRIPT", script.string());
    env.set("OSTREL_STUB_IDLE_MS", "1000");

    ServiceClient client(UnixLinkConnector::makeDefault());
    std::promise<void> running;
    std::atomic<bool> once{false};
    client.setMemoryWaitHandler([&](bool) {
        if (!once.exchange(true))
            running.set_value();
    });
    std::promise<std::exception_ptr> outcome;
    client.transcribeRecorded("/s/x", "ru", "whisper", true, [&](std::exception_ptr e) { outcome.set_value(e); });
    running.get_future().wait(); // the stub has the request
    const pid_t first = readPid(pidfile);
    ASSERT_GT(first, 0);
    std::filesystem::remove(pidfile);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    auto error = outcome.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), OstrelError);
    try {
        std::rethrow_exception(error);
    } catch (const OstrelError& e) {
        EXPECT_EQ(e, OstrelError::xpcUnavailable());
    }

    EXPECT_EQ(client.pingSync(), "ok");
    const pid_t second = readPid(pidfile);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

} // namespace
