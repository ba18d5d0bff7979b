// The service's side of all links: accepts connections from a listener, gives
// each its own endpoint over a fresh protocol object, counts live connections
// (each in once and out once) and releases ended ones off their own threads.
#pragma once

#include "OstrelCore/XPC/OstrelServiceProtocol.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace ostrel {

class ServiceEndpoint;
class UnixLinkChannel;
class UnixLinkListener;

class LinkServer {
public:
    using MakeService = std::function<std::shared_ptr<OstrelServiceProtocol>()>;
    // Called with +1 when a connection is accepted and -1 when it has ended,
    // on the accepting or the ending link's thread.
    using OnCountChange = std::function<void(int delta)>;

    LinkServer(std::unique_ptr<UnixLinkListener> listener, MakeService makeService, OnCountChange onCountChange,
               std::function<bool(uid_t)> acceptPeer = {});
    ~LinkServer();

    void start();
    // Stops accepting and closes every live link.
    void stop();

private:
    struct Connection {
        std::shared_ptr<UnixLinkChannel> channel;
        std::shared_ptr<ServiceEndpoint> endpoint;
    };

    void accept(std::unique_ptr<UnixLinkChannel> channel);
    void reapLoop();

    std::unique_ptr<UnixLinkListener> listener_;
    MakeService makeService_;
    OnCountChange onCountChange_;
    std::function<bool(uid_t)> acceptPeer_;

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
