// One end of the service link over a Unix stream socket: frames of a 4-byte
// big-endian length and one JSON object. A reader thread delivers frames; a
// writer thread sends them, so a slow peer never blocks the sender. Callback
// frames beyond a bound are dropped; replies never are. Unsent frames are
// packed into fixed blocks whose whole allocation counts against
// maxQueuedBytes; a peer that lets more pile up unread, or keeps a frame sent
// with sendWritten unread for writtenWait, loses the link.
#pragma once

#include "OstrelCore/ServiceLink/LinkTransport.hpp"
#include "OstrelPlatform/System/ProcessHandle.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <sys/types.h>

namespace ostrel {

class UnixLinkChannel : public LinkChannel {
public:
    // Takes ownership of a connected socket.
    explicit UnixLinkChannel(int fd, size_t maxQueuedBytes = defaultMaxQueuedBytes,
                             std::chrono::milliseconds writtenWait = defaultWrittenWait);
    // May run on the link's own reader thread (an owner dropping the link from
    // a handler): the reader then finishes on its own and calls no handler again.
    ~UnixLinkChannel() override;

    // The peer's process, set before start(): a link the peer ends is then
    // reported as peerEnded only when that process has ended too, waited for
    // at most peerExitWait, else as peerLeft. Without it every end the peer
    // makes reads as peerEnded.
    void watchPeerProcess(ProcessHandle process);
    static constexpr std::chrono::milliseconds peerExitWait{2000};

    // Starts the reader and writer; false (and the link closed, onClosed never
    // called) when a thread cannot be created.
    bool start(LinkHandlers handlers);
    bool send(const nlohmann::json& message) override;
    // Waits for the writer at most writtenWait; a peer that reads nothing
    // for that long loses the link.
    bool sendWritten(const nlohmann::json& message) override;
    void close() override;

    bool isClosed() const;
    // Callback frames dropped because the peer did not keep up.
    uint64_t droppedCallbacks() const;
    // Memory held for frames not yet written (allocated, not only used).
    size_t queuedBytes() const;

    // Owner of the peer process of a connected socket, if the kernel tells.
    static std::optional<uid_t> peerUid(int fd);

    static constexpr size_t maxQueuedCallbacks = 8192;
    static constexpr size_t defaultMaxQueuedBytes = 64u << 20;
    static constexpr std::chrono::milliseconds defaultWrittenWait{10000};

private:
    // Everything the threads touch: they hold it too, so it outlives this
    // object when the last owner lets go on the reader thread.
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread reader_;
    std::thread writer_;
};

} // namespace ostrel
