#include "OstrelPlatform/Link/UnixLinkChannel.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/XPC/ServiceWire.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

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

} // namespace

UnixLinkChannel::UnixLinkChannel(int fd, size_t maxQueuedBytes) : fd_(fd), maxQueuedBytes_(maxQueuedBytes) {}

UnixLinkChannel::~UnixLinkChannel()
{
    close();
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id())
            reader_.detach(); // cannot happen with owners that release us off the reader
        else
            reader_.join();
    }
    if (writer_.joinable())
        writer_.join();
    ::close(fd_);
}

std::optional<uid_t> UnixLinkChannel::peerUid(int fd)
{
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred))
        return std::nullopt;
    return cred.uid;
}

bool UnixLinkChannel::start(LinkHandlers handlers)
{
    handlers_ = std::move(handlers);
    try {
        writer_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "ostrel.link.wr");
            writeLoop();
        });
        reader_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "ostrel.link.rd");
            readLoop();
        });
    } catch (const std::system_error& e) {
        // Out of threads (a per-user limit): this link fails, nothing else.
        ostrelLog(std::string("link: cannot start a link thread: ") + e.what());
        closedReported_.store(true);
        close();
        if (writer_.joinable())
            writer_.join();
        return false;
    }
    return true;
}

bool UnixLinkChannel::send(const nlohmann::json& message)
{
    if (closed_.load())
        return false;
    const std::string_view type = ServiceWire::frameType(message);
    const bool callback = type == "segment" || type == "memoryWait";
    std::string body = ServiceWire::encode(message);
    if (body.size() > ServiceWire::maxFrameBytes)
        return false;
    std::string frame(4, '\0');
    const uint32_t n = uint32_t(body.size());
    frame[0] = char(n >> 24);
    frame[1] = char(n >> 16);
    frame[2] = char(n >> 8);
    frame[3] = char(n);
    frame += body;
    bool overflowed = false;
    {
        std::lock_guard guard(lock_);
        if (stopWriter_)
            return false;
        if (callback && queuedCallbacks_ >= maxQueuedCallbacks) {
            dropped_.fetch_add(1);
            return true; // a stalled peer loses progress, never a reply
        }
        if (queuedBytes_ + frame.size() > maxQueuedBytes_) {
            overflowed = true;
        } else {
            queuedBytes_ += frame.size();
            outgoing_.push_back({std::move(frame), callback});
            if (callback)
                ++queuedCallbacks_;
        }
    }
    if (overflowed) {
        // A peer that never reads must not grow our memory: it loses the link,
        // and its requests fail as for a vanished client.
        ostrelLog("link: closed: the peer stopped reading");
        close();
        return false;
    }
    wake_.notify_one();
    return true;
}

void UnixLinkChannel::close()
{
    closed_.store(true);
    ::shutdown(fd_, SHUT_RDWR); // wakes the reader; it reports the end
    {
        std::lock_guard guard(lock_);
        stopWriter_ = true;
    }
    wake_.notify_all();
}

void UnixLinkChannel::writeLoop()
{
    for (;;) {
        Frame frame;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [&] { return stopWriter_ || !outgoing_.empty(); });
            if (outgoing_.empty())
                return;
            frame = std::move(outgoing_.front());
            outgoing_.pop_front();
            queuedBytes_ -= frame.bytes.size();
            if (frame.callback)
                --queuedCallbacks_;
        }
        if (!writeAll(fd_, frame.bytes.data(), frame.bytes.size())) {
            ::shutdown(fd_, SHUT_RDWR);
            std::lock_guard guard(lock_);
            stopWriter_ = true;
            outgoing_.clear();
            queuedBytes_ = 0;
            return;
        }
    }
}

void UnixLinkChannel::readLoop()
{
    try {
        for (;;) {
            unsigned char header[4];
            if (!readExactly(fd_, reinterpret_cast<char*>(header), 4))
                break;
            const uint32_t length = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16
                                    | uint32_t(header[2]) << 8 | uint32_t(header[3]);
            // Check the claimed size before allocating anything for it.
            if (length > ServiceWire::maxFrameBytes)
                break;
            std::string body(length, '\0');
            if (!readExactly(fd_, body.data(), length))
                break;
            auto frame = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
            if (frame.is_discarded() || !frame.is_object())
                break;
            if (handlers_.onMessage)
                handlers_.onMessage(std::move(frame));
        }
    } catch (const std::exception& e) {
        // Nothing a peer sends may end the program: this link ends instead.
        ostrelLog(std::string("link: closed: handling a frame failed: ") + e.what());
    }
    finish();
}

void UnixLinkChannel::finish()
{
    closed_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
    {
        std::lock_guard guard(lock_);
        stopWriter_ = true;
    }
    wake_.notify_all();
    if (!closedReported_.exchange(true) && handlers_.onClosed)
        handlers_.onClosed();
}

} // namespace ostrel
