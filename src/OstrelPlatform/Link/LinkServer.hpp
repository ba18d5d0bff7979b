// The service's side of all links: accepts connections from a listener, gives
// each its own endpoint over a fresh protocol object, counts live connections
// (each in once and out once) and releases ended ones off their own threads.
// Beyond maxLinks live links a new one is closed at once; a link that sends
// no hello within helloTimeout is closed.
#pragma once

#include "OstrelCore/ServiceLink/OstrelServiceProtocol.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace ostrel {

class ServiceEndpoint;
class UnixLinkChannel;
class UnixLinkListener;

struct LinkServerLimits {
    size_t maxLinks = 64;
    std::chrono::milliseconds helloTimeout{10000};
};

class LinkServer {
public:
    using MakeService = std::function<std::shared_ptr<OstrelServiceProtocol>()>;
    // Called with +1 when a connection is accepted and -1 when it has ended,
    // on the accepting or the ending link's thread.
    using OnCountChange = std::function<void(int delta)>;

    using Limits = LinkServerLimits;

    LinkServer(std::unique_ptr<UnixLinkListener> listener, MakeService makeService, OnCountChange onCountChange,
               std::function<bool(uid_t)> acceptPeer = {}, Limits limits = {});
    ~LinkServer();

    // How long stop() waits for its goodbyes to be written.
    static constexpr std::chrono::milliseconds goodbyeLimit{2000};

    // Asked for each new link before it is counted in or greeted; false
    // refuses it (closed unanswered, so its client reaches a fresh service).
    // A link it let in is counted out with onCountChange(-1). Set before start().
    void setAdmission(std::function<bool()> admit);

    void start();
    // Stops accepting and lets the listening socket go (UnixLinkListener::stop),
    // then closes every live link; with sayGoodbye, each link first gets the
    // goodbye frame (a clean stop), waited for at most goodbyeLimit.
    void stop(bool sayGoodbye = false);

private:
    struct Connection {
        std::shared_ptr<UnixLinkChannel> channel;
        std::shared_ptr<ServiceEndpoint> endpoint;
        std::chrono::steady_clock::time_point helloBy;
    };

    void accept(std::unique_ptr<UnixLinkChannel> channel);
    void reapLoop();
    // Closes links still silent past their hello deadline; the next deadline.
    std::optional<std::chrono::steady_clock::time_point> closeSilentLinks();

    std::unique_ptr<UnixLinkListener> listener_;
    MakeService makeService_;
    OnCountChange onCountChange_;
    std::function<bool(uid_t)> acceptPeer_;
    std::function<bool()> admit_;
    Limits limits_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::map<uint64_t, Connection> live_;
    std::vector<uint64_t> ended_;
    uint64_t nextId_ = 1;
    bool stopping_ = false;
    bool reaperDone_ = false;
    std::thread reaper_;
};

} // namespace ostrel
