#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelPlatform/Link/LinkServer.hpp"
#include "OstrelPlatform/Link/UnixLinkChannel.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "OstrelPlatform/Link/UnixLinkListener.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/CountedStarts.hpp"
#include "Support/Patience.hpp"
#include "Support/RefusedSyscall.hpp"
#include "Support/Sanitizer.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/ThreadStarvation.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>
#include <cstring>
#include <sys/un.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// An in-process service with fixed answers.
class EchoService : public OstrelServiceProtocol {
public:
    void transcribeRecorded(std::string, std::string, std::string, bool, TranscriptionCondition,
                            std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) override
    {
        if (sink)
            sink->memoryWait(true);
        reply(std::nullopt);
    }
    void transcribeDropped(std::string, std::string, std::string, std::string, bool, TranscriptionCondition,
                           std::shared_ptr<OstrelProgressSink>, ServiceReply reply) override
    {
        reply(std::nullopt);
    }
    void transcribeStreaming(std::string, std::string source, std::string, std::string, bool, TranscriptionCondition,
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

std::string frameBytes(const Json& frame)
{
    const std::string body = frame.dump();
    std::string out(4, '\0');
    const uint32_t n = uint32_t(body.size());
    out[0] = char(n >> 24), out[1] = char(n >> 16), out[2] = char(n >> 8), out[3] = char(n);
    return out + body;
}

bool sendBytes(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void writeFrameTo(int fd, const Json& frame) { ASSERT_TRUE(sendBytes(fd, frameBytes(frame))); }

// The next frame, or nothing when the peer closed the link.
std::optional<Json> readFrameFrom(int fd)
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
        // A reply to a frame of a megabyte can take long on a loaded machine.
        timeval tv{time_t(test::patience().count()), 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    // The service greets every link first; the tests read what follows.
    void takeServiceHello() { EXPECT_EQ(readFrame().value_or(Json())["t"], "hello"); }
    ~RawClient() { ::close(fd); }
    void writeBytes(const std::string& bytes) { ASSERT_TRUE(sendBytes(fd, bytes)); }
    void writeFrame(const Json& frame) { writeFrameTo(fd, frame); }
    std::optional<Json> readFrame() { return readFrameFrom(fd); }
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

    std::vector<bool> waits; // the callback thread's; read after cancelAllSync
    client.setMemoryWaitHandler([&](bool active) { waits.push_back(active); });
    client.transcribeRecordedSync("/s", "ru", "whisper", true);
    client.cancelAllSync(); // ordered after the memory-wait callbacks
    // The service's wait, and its end with the request, which the service
    // never reported.
    EXPECT_EQ(waits, (std::vector<bool>{true, false}));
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
    EXPECT_TRUE(silent.closedByPeer()); // within the receive time-out, the patience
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
    std::promise<LinkEnd> closed;
    UnixLinkChannel channel(fds[0], 1u << 20);
    ASSERT_TRUE(channel.start(LinkHandlers{{}, [&](LinkEnd end) { closed.set_value(end); }}));
    const std::string text(64 * 1024, 'r');
    int sent = 0;
    while (sent < 10000 && channel.send(ServiceWire::reply(uint64_t(sent), text)))
        ++sent;
    EXPECT_LT(sent, 10000); // bounded by bytes, not by a frame count
    auto ended = closed.get_future();
    ASSERT_EQ(ended.wait_for(test::patience()), std::future_status::ready);
    EXPECT_EQ(ended.get(), LinkEnd::closedHere); // the peer did not end it
    EXPECT_TRUE(channel.isClosed());
    ::close(fds[1]);
}

// A link whose peer has not read for a while: unsent frames fill the
// socket's buffer and wait in the link. Returns how many were queued.
int queueUnreadSegments(UnixLinkChannel& channel)
{
    const std::string text(4096, 's');
    int queued = 0;
    for (; queued < 4000; ++queued) // 16 MB: far beyond any socket buffer
        EXPECT_TRUE(channel.send(ServiceWire::segment(1, text, queued, queued + 1)));
    return queued;
}

// Frames whole at the start of `bytes`, in order.
std::vector<Json> framesIn(const std::string& bytes)
{
    std::vector<Json> frames;
    size_t at = 0;
    while (bytes.size() - at >= 4) {
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const uint32_t n = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        if (bytes.size() - at - 4 < n)
            break;
        frames.push_back(Json::parse(bytes.substr(at + 4, n)));
        at += 4 + n;
    }
    return frames;
}

// A frame sent with sendWritten is in the socket, behind the frames queued
// before it, by the time the send returns: a process that dies right after
// has still told its peer. The check reads only what the socket holds at the
// moment the send has returned, so it needs no luck either way.
TEST(Link, AFrameSentWrittenIsInTheSocketWhenTheSendReturns)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UnixLinkChannel channel(fds[0]);
    ASSERT_TRUE(channel.start(LinkHandlers{{}, [](LinkEnd) {}}));
    const int segments = queueUnreadSegments(channel);
    std::atomic<bool> returned{false};
    bool sent = false;
    std::thread sender([&] {
        sent = channel.sendWritten(ServiceWire::started(7));
        returned = true;
    });
    int segmentsRead = 0;
    bool seen = false;
    while (!seen) {
        if (returned.load()) {
            int available = 0;
            ASSERT_EQ(::ioctl(fds[1], FIONREAD, &available), 0);
            std::string bytes(size_t(available), '\0');
            ASSERT_EQ(::recv(fds[1], bytes.data(), bytes.size(), MSG_WAITALL), ssize_t(available));
            for (const Json& frame : framesIn(bytes)) {
                seen = seen || frame["t"] == "started";
                segmentsRead += frame["t"] == "segment";
            }
            EXPECT_TRUE(seen) << "the send returned with its frame still queued, " << segmentsRead << " of "
                              << segments << " frames before it read";
            break;
        }
        const auto frame = readFrameFrom(fds[1]);
        ASSERT_TRUE(frame);
        seen = (*frame)["t"] == "started";
        segmentsRead += (*frame)["t"] == "segment";
    }
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(segmentsRead, segments); // behind every frame queued before it
    channel.close();
    ::close(fds[1]);
}

// A peer that reads nothing while a frame must be written loses the link:
// the sender waits for it a bounded time, never for ever.
TEST(Link, APeerThatReadsNothingLosesTheLinkWhenAFrameMustBeWritten)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::promise<LinkEnd> closed;
    UnixLinkChannel channel(fds[0], UnixLinkChannel::defaultMaxQueuedBytes, 100ms);
    ASSERT_TRUE(channel.start(LinkHandlers{{}, [&](LinkEnd end) { closed.set_value(end); }}));
    queueUnreadSegments(channel);
    EXPECT_FALSE(channel.sendWritten(ServiceWire::started(7)));
    auto ended = closed.get_future();
    ASSERT_EQ(ended.wait_for(test::patience()), std::future_status::ready);
    EXPECT_EQ(ended.get(), LinkEnd::closedHere);
    EXPECT_FALSE(channel.send(ServiceWire::finished(7)));
    ::close(fds[1]);
}

// How a link ended, as its end reports it: whether this end closed it, or
// the peer did; and, when the peer's process is watched, whether that
// process ended with it (a crash) or lives on (it closed the link itself).
TEST(Link, ALinkReportsWhetherItsPeerClosedItOrDied)
{
    enum class How { closeHere, unreadableFrame, peerClosesAndLives, peerDies, peerClosesUnwatched };
    const std::pair<How, LinkEnd> rows[] = {
        {How::closeHere, LinkEnd::closedHere},
        {How::unreadableFrame, LinkEnd::closedHere},
        {How::peerClosesAndLives, LinkEnd::peerLeft},
        {How::peerDies, LinkEnd::peerEnded},
        {How::peerClosesUnwatched, LinkEnd::peerEnded},
    };
    for (const auto& [how, expected] : rows) {
        SCOPED_TRACE(int(how));
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        pid_t child = -1;
        if (how == How::peerDies) {
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                char byte;
                (void)::read(fds[1], &byte, 1); // holds the peer's end until told to die
                _exit(0);
            }
        }
        std::promise<LinkEnd> closed;
        UnixLinkChannel channel(fds[0]);
        if (how == How::peerDies)
            channel.watchPeerProcess(ProcessHandle::open(child));
        else if (how != How::peerClosesUnwatched)
            channel.watchPeerProcess(ProcessHandle::open(::getpid())); // a peer that lives
        ASSERT_TRUE(channel.start(LinkHandlers{{}, [&](LinkEnd end) { closed.set_value(end); }}));
        switch (how) {
        case How::closeHere: channel.close(); break;
        case How::unreadableFrame: ASSERT_TRUE(sendBytes(fds[1], std::string("\xff\xff\xff\xff"))); break;
        case How::peerClosesAndLives:
        case How::peerClosesUnwatched: ::shutdown(fds[1], SHUT_RDWR); break;
        case How::peerDies:
            ::close(fds[1]); // only the child holds it now
            ASSERT_TRUE(channel.send(ServiceWire::goodbye())); // wakes the child, which exits
            break;
        }
        auto ended = closed.get_future();
        ASSERT_EQ(ended.wait_for(test::patience()), std::future_status::ready);
        EXPECT_EQ(ended.get(), expected);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
        else
            ::close(fds[1]);
    }
}

#if !OSTREL_UNDER_SANITIZER
// Heap memory in use over every allocator arena, in bytes.
int64_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
}

// Many small replies a peer never reads: what the link holds for them stays
// within its cap as memory, per-frame bookkeeping included, and goes with it.
TEST(Link, UnreadFramesHoldNoMoreMemoryThanTheCap)
{
    constexpr size_t cap = 1u << 20;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int64_t before = heapInUse();
    int64_t peak = 0;
    int sent = 0;
    {
        std::promise<void> closed;
        UnixLinkChannel channel(fds[0], cap);
        ASSERT_TRUE(channel.start(LinkHandlers{{}, [&](LinkEnd) { closed.set_value(); }}));
        while (sent < 1000000 && channel.send(ServiceWire::reply(uint64_t(sent), std::string("ok")))) {
            if (++sent % 64 == 0)
                peak = std::max(peak, heapInUse() - before);
        }
        EXPECT_EQ(closed.get_future().wait_for(test::patience()), std::future_status::ready);
    }
    EXPECT_LT(sent, 1000000);
    EXPECT_GT(sent, 1000); // the cap was reached by queueing, not by a failure
    EXPECT_LE(peak, int64_t(cap + cap / 4)) << sent << " frames";
    EXPECT_LE(heapInUse() - before, int64_t(64 * 1024)); // released with the link
    ::close(fds[1]);
}
#endif

// The client's situation: the last owner lets go of the link inside the
// link's own frame handler. The reader must never touch the object again.
TEST(Link, AnOwnerMayDropTheLinkFromItsOwnHandler)
{
    for (int round = 0; round < 50; ++round) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        std::promise<void> dropped;
        auto link = std::make_shared<UnixLinkChannel>(fds[0]);
        std::shared_ptr<UnixLinkChannel>* owner = &link;
        ASSERT_TRUE(link->start(LinkHandlers{[owner, &dropped](Json) {
                                                 owner->reset();
                                                 dropped.set_value();
                                             },
                                             {}}));
        // One write: the second frame is never delivered, nobody owns the link by then.
        ASSERT_TRUE(sendBytes(fds[1], frameBytes(ServiceWire::hello()) + frameBytes(ServiceWire::hello())));
        ASSERT_EQ(dropped.get_future().wait_for(test::patience()), std::future_status::ready);
        // The link was closed: end of stream, or a reset for the frame left unread.
        char byte;
        const ssize_t got = ::recv(fds[1], &byte, 1, 0);
        EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << std::strerror(errno);
        ::close(fds[1]);
    }
}

// A server that greets, then answers each call with a frame whose type is
// not a string, as a broken or hostile service might.
struct UnreadableServer {
    test::TempDir dir;
    std::filesystem::path socket = dir / "unreadable.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::thread thread;

    UnreadableServer()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        thread = std::thread([this] {
            for (;;) {
                const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                sendBytes(client, frameBytes(ServiceWire::hello()));
                while (auto frame = readFrameFrom(client))
                    if ((*frame)["t"] == "call")
                        sendBytes(client, frameBytes(Json{{"t", 7}, {"id", (*frame)["id"]}}));
                ::close(client);
            }
        });
    }
    ~UnreadableServer()
    {
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
        ::close(fd);
    }
};

// Each time the client drops the link from the link's reader thread and
// then goes itself; many rounds, so the sanitizer build sees every ordering.
TEST(Link, AClientSurvivesAnUnreadableReplyEveryTime)
{
    UnreadableServer server;
    UnixLinkConnector::Options options;
    options.socketPath = server.socket;
    const auto connector = std::make_shared<UnixLinkConnector>(options);
    for (int round = 0; round < 200; ++round) {
        ServiceClient client(connector);
        try {
            client.pingSync();
            ADD_FAILURE() << "an unreadable reply was taken for an answer";
        } catch (const OstrelError& e) {
            EXPECT_EQ(e, OstrelError::xpcUnavailable());
        }
    }
}

#if !OSTREL_UNDER_SANITIZER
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
            const rlimit old = test::leaveLessThanOneThreadStack();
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

// As with socket activation, three clients wait when the service starts and
// no thread can be made: the process's first log line (the failed link) cannot
// start the log's writer either. The line is written all the same, each link
// fails alone and the service goes on.
TEST(LinkDeathTest, ThreadExhaustionBeforeTheLogStartedFailsOnlyTheLinks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::TempEnvironment env; // nothing has logged yet: the log opens here
            Served served;
            ServiceClient warm(served.connector());
            warm.pingSync();
            const rlimit old = test::leaveLessThanOneThreadStack();
            int closed = 0;
            {
                std::vector<std::unique_ptr<RawClient>> waiting;
                for (int i = 0; i < 3; ++i)
                    waiting.push_back(std::make_unique<RawClient>(served.socket));
                for (auto& client : waiting)
                    closed += int(client->closedByPeer());
            }
            setrlimit(RLIMIT_AS, &old);
            ServiceClient after(served.connector());
            const bool answered = after.pingSync() == "ok";
            OstrelLog::shared().sync();
            const bool logged = test::readFile(OstrelLog::shared().file()).find("cannot start a link thread")
                                != std::string::npos;
            std::exit(closed == 3 && answered && logged ? 0 : 3);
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

// The holder of a socket's lock, told without touching the lock: the
// listening process while it listens, none before or once it let go.
TEST(Link, TheLockHolderIsTheListeningProcess)
{
    test::TempDir dir;
    const auto socket = dir / "service.sock";
    EXPECT_EQ(UnixLinkListener::lockHolder(socket), std::nullopt);
    {
        const auto listener = UnixLinkListener::bindPath(socket);
        EXPECT_EQ(UnixLinkListener::lockHolder(socket), getpid());
    }
    EXPECT_TRUE(std::filesystem::exists(socket.string() + ".lock"));
    EXPECT_EQ(UnixLinkListener::lockHolder(socket), std::nullopt);
}

// A connection the kernel took waits in the backlog until the listener
// accepts it: the service's idle exit asks, so as not to drop it.
TEST(Link, AConnectionInTheBacklogIsSeenUntilAccepted)
{
    test::TempDir dir;
    const auto socket = dir / "service.sock";
    const auto listener = UnixLinkListener::bindPath(socket);
    EXPECT_FALSE(listener->clientWaiting());
    RawClient client(socket);
    EXPECT_TRUE(listener->clientWaiting());
    listener->stop();
    EXPECT_FALSE(listener->clientWaiting());
}

// /proc/locks names a file by its inode's own device, which differs from the
// one stat tells on btrfs subvolumes and overlayfs: the holder is the process
// on a line of that inode number that has the file open, whatever the device.
TEST(Link, TheLockHolderIsFoundByInodeAndConfirmedByItsOpenFile)
{
    test::TempDir dir;
    const auto socket = dir / "service.sock";
    const auto listener = UnixLinkListener::bindPath(socket);
    struct stat lock {};
    ASSERT_EQ(::stat((socket.string() + ".lock").c_str(), &lock), 0);
    const std::string inode = std::to_string(lock.st_ino);
    const std::string me = std::to_string(getpid()), other = std::to_string(getppid());
    const struct {
        std::string locks;
        std::optional<pid_t> holder;
    } rows[] = {
        {"1: FLOCK  ADVISORY  WRITE " + me + " 00:2f:" + inode + " 0 EOF\n", getpid()}, // another device
        {"1: FLOCK  ADVISORY  WRITE " + other + " 00:2f:" + inode + " 0 EOF\n", std::nullopt}, // not its file
        {"1: -> FLOCK  ADVISORY  WRITE " + me + " 00:2f:" + inode + " 0 EOF\n", std::nullopt}, // a waiter
        {"1: POSIX  ADVISORY  WRITE " + me + " 00:2f:" + inode + " 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE " + me + " 00:2f:" + inode + "1 0 EOF\n", std::nullopt}, // another inode
        {"1: FLOCK  ADVISORY  WRITE x" + me + " 00:2f:" + inode + " 0 EOF\ngarbage\n\n", std::nullopt},
        {"garbage\n2: FLOCK  ADVISORY  WRITE " + me + " 08:01:" + inode + " 0 EOF\n", getpid()},
    };
    for (const auto& row : rows) {
        std::istringstream locks(row.locks);
        EXPECT_EQ(UnixLinkListener::lockHolderAmong(locks, socket), row.holder) << row.locks;
    }
}

// A process holding a socket's lock that has, opened before it, the root of
// a file system whose server never answers (FUSE, as a network mount whose
// server is gone): a stat of that folder waits until the process ends,
// which takes its server with it. Mounted in namespaces of its own, so the
// test needs no privilege where FUSE and user namespaces are open to users.
class HungMountHolder {
public:
    HungMountHolder(const std::filesystem::path& lockFile, const std::filesystem::path& mountPoint)
    {
        std::filesystem::create_directories(mountPoint);
        // The server's end of the mount, opened in the child's user namespace
        // (the kernel refuses one of another) at a number told beforehand:
        // made before the fork, for the child makes system calls only.
        constexpr int fuseFd = 900;
        const std::string options = "fd=" + std::to_string(fuseFd) + ",rootmode=40000,user_id=0,group_id=0";
        const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1";
        const std::string gidMap = "0 " + std::to_string(::getegid()) + " 1";
        const std::string lock = lockFile.string(), mount = mountPoint.string();
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            why_ = "no pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const auto writeFile = [](const char* path, const std::string& text) {
                const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
                return fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            };
            // The step that failed (see why_) and its errno, or 0 once it holds.
            const auto tell = [&](int step) {
                const int told[2] = {step, errno};
                (void)!::write(ready[1], told, sizeof told);
                if (step != 0)
                    ::_exit(1);
            };
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                tell(1);
            if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", uidMap)
                || !writeFile("/proc/self/gid_map", gidMap))
                tell(2);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                tell(3);
            const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
            if (fuse < 0 || ::dup2(fuse, fuseFd) != fuseFd)
                tell(4);
            if (::mount("ostrel-hung", mount.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
                tell(5);
            if (::open(mount.c_str(), O_PATH | O_CLOEXEC) < 0) // a lower number than the lock's
                tell(6);
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                tell(7);
            tell(0);
            char byte;
            (void)!::read(release[0], &byte, 1); // until the test lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        int told[2] = {-1, 0};
        if (pid_ < 0 || ::read(ready[0], told, sizeof told) != ssize_t(sizeof told))
            why_ = "the holder did not start";
        else if (told[0] != 0) {
            static const char* const steps[] = {"",           "a user namespace", "its ids",
                                                "a mount namespace", "/dev/fuse",  "a FUSE mount",
                                                "the mount opened",  "the lock"};
            why_ = std::string("no ") + steps[std::clamp(told[0], 0, 7)] + ": " + std::strerror(told[1]);
        }
        ::close(ready[0]);
    }
    ~HungMountHolder() { end(); }
    HungMountHolder(const HungMountHolder&) = delete;
    HungMountHolder& operator=(const HungMountHolder&) = delete;

    pid_t pid() const { return pid_; }
    // Why the holder could not be made, or empty.
    const std::string& why() const { return why_; }
    // Lets go and waits for the end: a stat still waiting then fails.
    void end()
    {
        if (release_ >= 0)
            ::close(std::exchange(release_, -1));
        if (pid_ > 0)
            ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    std::string why_;
};

// The holder is told from /proc without a stat of its open files: one on a
// hung network mount would hold up every connect.
TEST(Link, TheLockHolderIsToldWithoutTouchingItsFiles)
{
    test::TempDir dir;
    const auto socket = dir / "service.sock";
    HungMountHolder holder(socket.string() + ".lock", dir / "hung");
    if (!holder.why().empty())
        GTEST_SKIP() << "no hung file system here: " << holder.why();
    const pid_t pid = holder.pid();
    auto found = std::async(std::launch::async, [&] { return UnixLinkListener::lockHolder(socket); });
    // Generous: a lookup that touches the hung folder never answers at all.
    const bool answered = found.wait_for(test::patience()) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the lookup waits on a file the holder has open";
    holder.end(); // and one waiting returns
    const auto told = found.get();
    if (answered) {
        EXPECT_EQ(told, pid);
    }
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
    EXPECT_TRUE(test::eventually([&] { return served.active.load() == 0; })) << served.active.load();
}

pid_t readPid(const std::filesystem::path& file)
{
    pid_t pid = 0;
    test::eventually([&] {
        std::ifstream in(file);
        return in >> pid && pid > 0;
    });
    return pid > 0 ? pid : 0;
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

// The longest wait for a connect's outcome: far past a few starts of a
// program that ends at once, on a loaded machine.
constexpr auto outcomeLimit = 2min;

// The reason a connect failed, or nothing when it linked. The connect runs on
// a thread of its own, which refuses pidfd_open with `pidfdRefusal` when one
// is given (as an older kernel or a sandbox's filter does); one that has not
// ended within outcomeLimit is stopped and told as still waiting.
std::optional<std::string> connectFailure(UnixLinkConnector& connector, int pidfdRefusal = 0)
{
    std::stop_source stop;
    std::promise<std::optional<std::string>> outcome;
    auto told = outcome.get_future();
    std::thread connecting([&] {
        if (pidfdRefusal != 0 && !test::refuseOnThisThread(SYS_pidfd_open, pidfdRefusal)) {
            outcome.set_value("no system-call filter on this machine");
            return;
        }
        try {
            connector.connect(LinkHandlers{}, stop.get_token())->close();
            outcome.set_value(std::nullopt);
        } catch (const std::exception& e) {
            outcome.set_value(std::string(e.what()));
        }
    });
    const bool ended = told.wait_for(outcomeLimit) == std::future_status::ready;
    if (!ended)
        stop.request_stop();
    connecting.join();
    const auto failure = told.get();
    return ended ? failure : "still waiting after " + std::to_string(outcomeLimit.count()) + " min";
}

// A service program that ends as it starts (as one that finds the socket's
// lock taken does) is started again a few times, then told as ending at
// start: it is not waited for, and never started every second for a while.
// So also where no pidfd can be had (an older kernel, a sandbox's filter),
// once waited for until the bound and told as running but silent.
TEST(Link, AServiceThatEndsAtStartIsToldAsSuch)
{
    test::TempDir dir;
    const std::pair<const char*, int> follows[] = {
        {"pidfd", 0}, {"no pidfd: an older kernel", ENOSYS}, {"no pidfd: a sandbox's filter", EPERM}};
    const std::pair<const char*, const char*> cases[] = {
        {"fails", "exit 1"}, {"leaves", "exit 0"}, {"killed", "kill -KILL $$"}};
    for (const auto& [follow, refusal] : follows) {
        for (const auto& [name, then] : cases) {
            SCOPED_TRACE(std::string(follow) + ", " + name);
            const test::CountedStarts service(dir / (std::to_string(refusal) + "-" + name), then);
            UnixLinkConnector::Options options;
            options.socketPath = dir / "service.sock";
            options.serviceExecutable = service.program();
            options.startLimit = std::chrono::hours(1); // a wait for the bound would never end
            UnixLinkConnector connector(options);
            const auto failure = connectFailure(connector, refusal).value_or("linked");
            EXPECT_EQ(failure, "the service ended at start without answering on " + options.socketPath.string()
                                   + " (started 3 times)");
            EXPECT_EQ(service.starts().size(), 3u);
        }
    }
}

// The fork handlers ran while one was armed: the process each ran in.
std::atomic<int> forkHandlerReport{-1};

void reportForkHandler()
{
    if (const int fd = forkHandlerReport.load(); fd >= 0) {
        const pid_t here = ::getpid();
        (void)!::write(fd, &here, sizeof here);
    }
}

// A start runs the program's fork handlers (Qt's, its libraries') where the
// program forks, and never again in the middle process: a copy of a
// multi-threaded program, where a handler may wait for ever on a lock
// another thread held, while the program waits for that process.
TEST(Link, AStartRunsTheProgramsForkHandlersOnlyInTheProgram)
{
    static const int registered = ::pthread_atfork(reportForkHandler, reportForkHandler, nullptr);
    ASSERT_EQ(registered, 0);
    test::TempDir dir;
    const test::CountedStarts service(dir / "starter", "exit 1");
    UnixLinkConnector::Options options;
    options.socketPath = dir / "service.sock";
    options.serviceExecutable = service.program();
    options.startLimit = std::chrono::hours(1);
    UnixLinkConnector connector(options);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
    forkHandlerReport = report[1];
    const auto failure = connectFailure(connector);
    forkHandlerReport = -1;
    ::close(report[1]);
    std::vector<pid_t> ranIn;
    for (pid_t pid = 0; ::read(report[0], &pid, sizeof pid) == ssize_t(sizeof pid);)
        ranIn.push_back(pid);
    ::close(report[0]);
    EXPECT_TRUE(failure.has_value());
    ASSERT_EQ(service.starts().size(), 3u);
    // Before and after each of the program's own forks, in the program.
    EXPECT_EQ(ranIn, std::vector<pid_t>(2 * 3, ::getpid()));
}

// A client closed while its connector waits for a service's greeting (here a
// listener that never accepts, as a service on its way up) ends that wait at
// once, however long the wait's bound: quitting never waits for the service.
TEST(Link, ClosingTheClientEndsAWaitForTheServicesGreeting)
{
    test::TempDir dir;
    const auto socket = dir / "service.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    UnixLinkConnector::Options options;
    options.socketPath = socket;
    options.startLimit = std::chrono::hours(1);
    std::promise<std::exception_ptr> outcome;
    {
        ServiceClient client(std::make_shared<UnixLinkConnector>(options));
        client.ping([&](std::string, std::exception_ptr error) { outcome.set_value(error); });
        pollfd pending{listener, POLLIN, 0}; // the client's connection waits in the backlog
        ASSERT_EQ(::poll(&pending, 1, test::patienceMs()), 1);
    } // the client goes while its connector waits for the greeting
    const auto error = outcome.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), OstrelError);
    ::close(listener);
}

// A program that cannot be run is told by its exec's error, at the first start.
TEST(Link, AServiceProgramThatCannotRunIsToldByItsError)
{
    test::TempDir dir;
    const auto notExecutable = dir / "not-executable";
    test::writeFile(notExecutable, "#!/bin/sh\n");
    using std::filesystem::perms;
    std::filesystem::permissions(notExecutable, perms::owner_read | perms::owner_write);
    const std::pair<std::filesystem::path, int> cases[] = {
        {notExecutable, EACCES}, {dir / "missing", ENOENT}, {dir.path(), EACCES}};
    for (const auto& [program, error] : cases) {
        SCOPED_TRACE(program);
        UnixLinkConnector::Options options;
        options.socketPath = dir / "service.sock";
        options.serviceExecutable = program;
        options.startLimit = std::chrono::hours(1);
        UnixLinkConnector connector(options);
        EXPECT_EQ(connectFailure(connector).value_or("linked"),
                  "cannot start the service " + program.string() + ": " + std::strerror(error));
    }
}

} // namespace
