#include "OstrelPlatform/Link/LinkServer.hpp"

#include "OstrelCore/XPC/ServiceEndpoint.hpp"
#include "OstrelPlatform/Link/UnixLinkChannel.hpp"
#include "OstrelPlatform/Link/UnixLinkListener.hpp"

#include <pthread.h>

namespace ostrel {

LinkServer::LinkServer(std::unique_ptr<UnixLinkListener> listener, MakeService makeService,
                       OnCountChange onCountChange, std::function<bool(uid_t)> acceptPeer)
    : listener_(std::move(listener)), makeService_(std::move(makeService)), onCountChange_(std::move(onCountChange)),
      acceptPeer_(std::move(acceptPeer))
{
}

LinkServer::~LinkServer() { stop(); }

void LinkServer::start()
{
    reaper_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "ostrel.link.reap");
        reapLoop();
    });
    listener_->run([this](std::unique_ptr<UnixLinkChannel> channel) { accept(std::move(channel)); }, acceptPeer_);
}

void LinkServer::stop()
{
    listener_->stop();
    std::map<uint64_t, Connection> live;
    {
        std::lock_guard guard(lock_);
        if (stopping_ && !reaper_.joinable())
            return;
        stopping_ = true;
        live.swap(live_);
    }
    wake_.notify_all();
    if (reaper_.joinable())
        reaper_.join();
    for (auto& [id, c] : live)
        c.channel->close();
    live.clear(); // joins their threads
}

void LinkServer::accept(std::unique_ptr<UnixLinkChannel> unstarted)
{
    std::shared_ptr<UnixLinkChannel> channel(std::move(unstarted));
    auto endpoint = std::make_shared<ServiceEndpoint>(makeService_());
    endpoint->attach(channel);
    uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        if (stopping_)
            return;
        id = nextId_++;
        live_.emplace(id, Connection{channel, endpoint});
    }
    if (onCountChange_)
        onCountChange_(+1);
    std::weak_ptr<UnixLinkChannel> weakChannel = channel;
    channel->start(LinkHandlers{
        [endpoint, weakChannel](nlohmann::json frame) {
            if (!endpoint->handle(frame))
                if (auto c = weakChannel.lock())
                    c->close();
        },
        // Runs once per link, on its reader thread: count it out and let the
        // reaper release it.
        [this, endpoint, id] {
            endpoint->detach();
            {
                std::lock_guard guard(lock_);
                ended_.push_back(id);
            }
            wake_.notify_all();
            if (onCountChange_)
                onCountChange_(-1);
        }});
}

void LinkServer::reapLoop()
{
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return stopping_ || !ended_.empty(); });
        std::vector<Connection> released;
        for (uint64_t id : ended_) {
            if (auto it = live_.find(id); it != live_.end()) {
                released.push_back(std::move(it->second));
                live_.erase(it);
            }
        }
        ended_.clear();
        guard.unlock();
        released.clear(); // joins the ended links' threads, outside the lock
        guard.lock();
        if (stopping_)
            return;
    }
}

} // namespace ostrel
