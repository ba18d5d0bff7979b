// One end of the service link over a Unix stream socket: frames of a 4-byte
// big-endian length and one JSON object. A reader thread delivers frames; a
// writer thread sends them, so a slow peer never blocks the sender. Callback
// frames beyond a bound are dropped; replies never are. A peer that lets more
// than maxQueuedBytes pile up unread loses the link.
#pragma once

#include "OstrelCore/XPC/LinkTransport.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

namespace ostrel {

class UnixLinkChannel : public LinkChannel {
public:
    // Takes ownership of a connected socket.
    explicit UnixLinkChannel(int fd, size_t maxQueuedBytes = defaultMaxQueuedBytes);
    ~UnixLinkChannel() override;

    // Starts the reader and writer; false (and the link closed, onClosed never
    // called) when a thread cannot be created.
    bool start(LinkHandlers handlers);
    bool send(const nlohmann::json& message) override;
    void close() override;

    bool isClosed() const { return closed_.load(); }
    // Callback frames dropped because the peer did not keep up.
    uint64_t droppedCallbacks() const { return dropped_.load(); }

    // Owner of the peer process of a connected socket, if the kernel tells.
    static std::optional<uid_t> peerUid(int fd);

    static constexpr size_t maxQueuedCallbacks = 8192;
    static constexpr size_t defaultMaxQueuedBytes = 64u << 20;

private:
    void readLoop();
    void writeLoop();
    void finish();

    int fd_;
    size_t maxQueuedBytes_;
    LinkHandlers handlers_;
    std::thread reader_;
    std::thread writer_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> closedReported_{false};
    std::atomic<uint64_t> dropped_{0};

    std::mutex lock_;
    std::condition_variable wake_;
    struct Frame {
        std::string bytes;
        bool callback; // segment or memoryWait: may be dropped, a reply never
    };
    std::deque<Frame> outgoing_;
    size_t queuedCallbacks_ = 0;
    size_t queuedBytes_ = 0;
    bool stopWriter_ = false;
};

} // namespace ostrel
