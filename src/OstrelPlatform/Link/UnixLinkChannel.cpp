#include "OstrelPlatform/Link/UnixLinkChannel.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

// A link's thread, started again for a short while when the kernel refuses
// it for want of room: the threads of a link or a job that just ended count
// against the user's limit until the kernel has reaped them, which a busy
// machine may take a while to do, and the client that comes next must not
// be turned away for them.
std::thread startLinkThread(const std::function<void()>& body)
{
    constexpr auto pause = std::chrono::milliseconds(20);
    constexpr int tries = 50; // a second in all
    for (int tried = 1;; ++tried) {
        try {
            return std::thread(body);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::resource_unavailable_try_again || tried == tries)
                throw;
        }
        std::this_thread::sleep_for(pause);
    }
}

bool readExactly(int fd, char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, buffer + done, size - done, 0);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Unsent frames are packed into blocks of this size (a frame may span
// several); a block is freed once written.
constexpr size_t blockBytesAtMost = 64 * 1024;

struct Block {
    std::vector<char> bytes; // capacity: exactly the block size
    size_t callbacksEnding = 0; // callback frames whose last byte is here
};

} // namespace

struct UnixLinkChannel::Shared {
    Shared(int fd, size_t maxQueuedBytes, std::chrono::milliseconds writtenWait)
        : fd(fd), maxQueuedBytes(maxQueuedBytes), blockBytes(std::min(maxQueuedBytes, blockBytesAtMost)),
          writtenWait(writtenWait)
    {
    }
    ~Shared() { ::close(fd); }

    const int fd;
    ProcessHandle peerProcess; // set before the threads start
    // This end ended the link (close(), a frame it could not read, a peer
    // that stopped reading), not the peer.
    std::atomic<bool> endedHere{false};
    const size_t maxQueuedBytes;
    const size_t blockBytes;
    const std::chrono::milliseconds writtenWait;
    LinkHandlers handlers;
    std::atomic<bool> closed{false};
    std::atomic<bool> closedReported{false};
    // Set by the owner's destructor on the reader thread: no handler runs again.
    bool abandoned = false;
    std::atomic<uint64_t> dropped{0};

    std::mutex lock;
    std::condition_variable wake;
    // Encoded frames not yet written: the blocks waiting and the one being
    // written. Blocks count whole against the cap, so it bounds memory, not payload.
    std::deque<Block> pending;
    bool writing = false;
    size_t queuedCallbacks = 0;
    bool stopWriter = false;
    // Bytes ever queued and ever written: a frame is on the link once
    // `writtenTotal` reaches the `queuedTotal` its queuing left.
    uint64_t queuedTotal = 0;
    uint64_t writtenTotal = 0;
    std::condition_variable written; // writtenTotal grew, or the writer stopped

    size_t heldBlocks() const { return pending.size() + (writing ? 1 : 0); }
    void append(const char* data, size_t size);
    std::optional<uint64_t> enqueue(const nlohmann::json& message);
    void close();
    void closeHere();
    LinkEnd howItEnded() const;
    void readLoop();
    void writeLoop();
    void finish();
};

UnixLinkChannel::UnixLinkChannel(int fd, size_t maxQueuedBytes, std::chrono::milliseconds writtenWait)
    : shared_(std::make_shared<Shared>(fd, maxQueuedBytes, writtenWait))
{
}

UnixLinkChannel::~UnixLinkChannel()
{
    shared_->close();
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) {
            // Destroyed from a handler: the reader returns into its loop, so it
            // keeps the shared part alive and ends on the shut-down socket.
            shared_->abandoned = true;
            reader_.detach();
        } else {
            reader_.join();
        }
    }
    if (writer_.joinable())
        writer_.join();
}

std::optional<uid_t> UnixLinkChannel::peerUid(int fd)
{
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred))
        return std::nullopt;
    return cred.uid;
}

void UnixLinkChannel::watchPeerProcess(ProcessHandle process) { shared_->peerProcess = std::move(process); }

bool UnixLinkChannel::start(LinkHandlers handlers)
{
    shared_->handlers = std::move(handlers);
    try {
        writer_ = startLinkThread([shared = shared_] {
            pthread_setname_np(pthread_self(), "ostrel.link.wr");
            shared->writeLoop();
        });
        reader_ = startLinkThread([shared = shared_] {
            pthread_setname_np(pthread_self(), "ostrel.link.rd");
            shared->readLoop();
        });
    } catch (const std::system_error& e) {
        // Out of threads (a per-user limit): this link fails, nothing else.
        ostrelLog(std::string("link: cannot start a link thread: ") + e.what());
        shared_->closedReported.store(true);
        shared_->close();
        if (writer_.joinable())
            writer_.join();
        return false;
    }
    return true;
}

bool UnixLinkChannel::isClosed() const { return shared_->closed.load(); }

uint64_t UnixLinkChannel::droppedCallbacks() const { return shared_->dropped.load(); }

size_t UnixLinkChannel::queuedBytes() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->heldBlocks() * shared_->blockBytes;
}

// Under `lock`, with room already checked.
void UnixLinkChannel::Shared::append(const char* data, size_t size)
{
    while (size > 0) {
        if (pending.empty() || pending.back().bytes.size() == blockBytes) {
            pending.emplace_back();
            pending.back().bytes.reserve(blockBytes);
        }
        std::vector<char>& tail = pending.back().bytes;
        const size_t n = std::min(size, blockBytes - tail.size());
        tail.insert(tail.end(), data, data + n);
        data += n;
        size -= n;
        queuedTotal += n;
    }
}

bool UnixLinkChannel::send(const nlohmann::json& message) { return shared_->enqueue(message).has_value(); }

bool UnixLinkChannel::sendWritten(const nlohmann::json& message)
{
    Shared& s = *shared_;
    const auto end = s.enqueue(message);
    if (!end)
        return false;
    std::unique_lock guard(s.lock);
    // A peer that reads slowly (a busy machine, a long queue before the
    // frame) keeps the link; only one that reads nothing for writtenWait
    // loses it.
    for (;;) {
        const uint64_t before = s.writtenTotal;
        if (s.written.wait_for(guard, s.writtenWait, [&] { return s.writtenTotal >= *end || s.stopWriter; }))
            return s.writtenTotal >= *end;
        if (s.writtenTotal == before)
            break;
    }
    guard.unlock();
    ostrelLog("link: closed: the peer stopped reading");
    s.closeHere();
    return false;
}

// Queues one frame: the bytes queued up to its end, or none when the link
// refused it (ended, too large, or its peer stopped reading). A callback
// frame past the bound is dropped and reads as queued.
std::optional<uint64_t> UnixLinkChannel::Shared::enqueue(const nlohmann::json& message)
{
    if (closed.load())
        return std::nullopt;
    const std::string_view type = ServiceWire::frameType(message);
    const bool callback = type == "segment" || type == "memoryWait";
    const std::string body = ServiceWire::encode(message);
    if (body.size() > ServiceWire::maxFrameBytes)
        return std::nullopt;
    const uint32_t n = uint32_t(body.size());
    const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    const size_t frameBytes = sizeof header + body.size();
    uint64_t end = 0;
    {
        std::lock_guard guard(lock);
        if (stopWriter)
            return std::nullopt;
        if (callback && queuedCallbacks >= maxQueuedCallbacks) {
            dropped.fetch_add(1);
            return 0; // a stalled peer loses progress, never a reply
        }
        const size_t room = pending.empty() ? 0 : blockBytes - pending.back().bytes.size();
        const size_t newBlocks = frameBytes > room ? (frameBytes - room + blockBytes - 1) / blockBytes : 0;
        if ((heldBlocks() + newBlocks) * blockBytes <= maxQueuedBytes) {
            append(header, sizeof header);
            append(body.data(), body.size());
            if (callback) {
                ++pending.back().callbacksEnding;
                ++queuedCallbacks;
            }
            end = queuedTotal;
        }
    }
    if (end == 0) {
        // A peer that never reads must not grow our memory: it loses the link,
        // and its requests fail as for a vanished client.
        ostrelLog("link: closed: the peer stopped reading");
        closeHere();
        return std::nullopt;
    }
    wake.notify_one();
    return end;
}

void UnixLinkChannel::close() { shared_->closeHere(); }

void UnixLinkChannel::Shared::closeHere()
{
    endedHere.store(true);
    close();
}

LinkEnd UnixLinkChannel::Shared::howItEnded() const
{
    if (endedHere.load())
        return LinkEnd::closedHere;
    if (!peerProcess.valid())
        return LinkEnd::peerEnded;
    // A process that dies closes its sockets just before it has ended: wait
    // a little for the end itself before taking the peer for alive. An owner
    // closing the link meanwhile (quitting) cuts the wait short.
    if (peerProcess.waitForExit(peerExitWait, [this] { return endedHere.load(); }))
        return LinkEnd::peerEnded;
    return endedHere.load() ? LinkEnd::closedHere : LinkEnd::peerLeft;
}

void UnixLinkChannel::Shared::close()
{
    closed.store(true);
    ::shutdown(fd, SHUT_RDWR); // wakes the reader; it reports the end
    {
        std::lock_guard guard(lock);
        stopWriter = true;
    }
    wake.notify_all();
    written.notify_all();
}

void UnixLinkChannel::Shared::writeLoop()
{
    for (;;) {
        Block block;
        {
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return stopWriter || !pending.empty(); });
            if (pending.empty())
                return;
            block = std::move(pending.front());
            pending.pop_front();
            writing = true;
        }
        const bool wrote = writeAll(fd, block.bytes.data(), block.bytes.size());
        const size_t callbacks = block.callbacksEnding;
        const size_t bytes = block.bytes.size();
        block = {}; // freed before the next one is taken
        {
            std::lock_guard guard(lock);
            writing = false;
            queuedCallbacks -= callbacks;
            if (wrote) {
                writtenTotal += bytes;
            } else {
                ::shutdown(fd, SHUT_RDWR);
                stopWriter = true;
                pending.clear();
                queuedCallbacks = 0;
            }
        }
        written.notify_all();
        if (!wrote)
            return;
    }
}

void UnixLinkChannel::Shared::readLoop()
{
    try {
        for (;;) {
            unsigned char header[4];
            if (!readExactly(fd, reinterpret_cast<char*>(header), 4))
                break;
            const uint32_t length = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16
                                    | uint32_t(header[2]) << 8 | uint32_t(header[3]);
            // Check the claimed size before allocating anything for it.
            if (length > ServiceWire::maxFrameBytes) {
                closeHere();
                break;
            }
            std::string body(length, '\0');
            if (!readExactly(fd, body.data(), length))
                break;
            auto frame = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
            if (frame.is_discarded() || !frame.is_object()) {
                closeHere();
                break;
            }
            if (handlers.onMessage)
                handlers.onMessage(std::move(frame));
            if (abandoned)
                return; // the owner let go of the link inside the handler
        }
    } catch (const std::exception& e) {
        // Nothing a peer sends may end the program: this link ends instead.
        ostrelLog(std::string("link: closed: handling a frame failed: ") + e.what());
        closeHere();
    } catch (...) {
        ostrelLog("link: closed: handling a frame failed");
        closeHere();
    }
    if (!abandoned)
        finish();
}

void UnixLinkChannel::Shared::finish()
{
    const LinkEnd end = howItEnded(); // before close(): that is no end of ours
    close();
    if (!closedReported.exchange(true) && handlers.onClosed)
        handlers.onClosed(end);
}

} // namespace ostrel
