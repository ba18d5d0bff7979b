// The message link between the application and the service, as the core sees
// it: a channel that sends and receives JSON objects, and a connector that
// opens one. The Unix-socket implementation lives in OstrelPlatform; tests
// use in-memory pairs.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include <nlohmann/json.hpp>

namespace ostrel {

// How a link ended, as the end that reports it saw it.
enum class LinkEnd {
    // This end closed it: close(), a frame it could not read, a peer that
    // stopped reading.
    closedHere,
    // The peer closed it and the peer's process lives on.
    peerLeft,
    // The peer's process ended, or whether it did is not known.
    peerEnded,
};

struct LinkHandlers {
    // Each received object, in order, on the channel's reader thread.
    std::function<void(nlohmann::json message)> onMessage;
    // Once, when the link has ended for any reason, with how it ended.
    std::function<void(LinkEnd end)> onClosed;
};

class LinkChannel {
public:
    virtual ~LinkChannel() = default;
    // Thread-safe. Returns false when the link is gone; never throws.
    virtual bool send(const nlohmann::json& message) = 0;
    // As send, returning once the frame and those before it are written to
    // the link: the peer gets them even if this process dies right after.
    // False when the link ended first. In-memory links deliver at once.
    virtual bool sendWritten(const nlohmann::json& message) { return send(message); }
    // Ends the link; onClosed follows (once) unless it already ran. Waits for
    // the reader thread unless called from it.
    virtual void close() = 0;
};

class LinkConnector {
public:
    virtual ~LinkConnector() = default;
    // Opens a link, starting the far end when needed; a wait for that end
    // gives up once `stop` is requested. Throws on failure.
    virtual std::unique_ptr<LinkChannel> connect(LinkHandlers handlers, std::stop_token stop) = 0;
};

} // namespace ostrel
