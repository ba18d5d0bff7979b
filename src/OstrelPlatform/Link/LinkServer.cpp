#include "OstrelPlatform/Link/LinkServer.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceEndpoint.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelPlatform/Link/UnixLinkChannel.hpp"
#include "OstrelPlatform/Link/UnixLinkListener.hpp"
#include "OstrelPlatform/Memory/FreedMemory.hpp"

#include <pthread.h>
#include <unistd.h>

namespace ostrel {

LinkServer::LinkServer(std::unique_ptr<UnixLinkListener> listener, MakeService makeService,
                       OnCountChange onCountChange, std::function<bool(uid_t)> acceptPeer, Limits limits)
    : listener_(std::move(listener)), makeService_(std::move(makeService)), onCountChange_(std::move(onCountChange)),
      acceptPeer_(std::move(acceptPeer)), limits_(limits)
{
}

LinkServer::~LinkServer() { stop(); }

void LinkServer::setAdmission(std::function<bool()> admit) { admit_ = std::move(admit); }

void LinkServer::start()
{
    reaper_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "ostrel.link.reap");
        reapLoop();
    });
    listener_->run([this](std::unique_ptr<UnixLinkChannel> channel) { accept(std::move(channel)); }, acceptPeer_);
}

void LinkServer::stop(bool sayGoodbye)
{
    listener_->stop();
    std::vector<std::shared_ptr<UnixLinkChannel>> open;
    {
        std::lock_guard guard(lock_);
        if (stopping_)
            return;
        stopping_ = true;
        for (auto& [id, c] : live_)
            open.push_back(c.channel);
    }
    if (sayGoodbye) {
        // A client takes a link that ends without this frame during a job for
        // a crash; a peer that does not read in time misses it.
        for (auto& c : open)
            c->send(ServiceWire::goodbye());
        const auto deadline = std::chrono::steady_clock::now() + goodbyeLimit;
        for (auto& c : open) {
            while (!c->isClosed() && c->queuedBytes() > 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    for (auto& c : open)
        c->close();
    open.clear();
    {
        // The reaper releases each link once it has reported its end, so no
        // link is ever destroyed on its own reader thread.
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return live_.empty(); });
        reaperDone_ = true;
    }
    wake_.notify_all();
    if (reaper_.joinable())
        reaper_.join();
}

void LinkServer::accept(std::unique_ptr<UnixLinkChannel> unstarted)
{
    {
        std::lock_guard guard(lock_);
        if (live_.size() >= limits_.maxLinks) {
            ostrelLog("service agent: refused a connection: " + std::to_string(live_.size()) + " links open");
            return; // the unstarted channel closes its socket
        }
    }
    if (admit_ && !admit_()) {
        ostrelLog("service agent: refused a connection: the service is exiting");
        return; // the unstarted channel closes its socket
    }
    std::shared_ptr<UnixLinkChannel> channel(std::move(unstarted));
    auto endpoint = std::make_shared<ServiceEndpoint>(makeService_());
    endpoint->attach(channel);
    uint64_t id = 0;
    {
        std::unique_lock guard(lock_);
        if (stopping_) {
            guard.unlock();
            if (admit_ && onCountChange_)
                onCountChange_(-1); // admitted, never served
            return;
        }
        id = nextId_++;
        live_.emplace(id, Connection{channel, endpoint, std::chrono::steady_clock::now() + limits_.helloTimeout});
    }
    wake_.notify_all(); // the reaper watches the new link's hello deadline
    if (onCountChange_)
        onCountChange_(+1);
    std::weak_ptr<UnixLinkChannel> weakChannel = channel;
    const bool started = channel->start(LinkHandlers{
        [endpoint, weakChannel](nlohmann::json frame) {
            if (!endpoint->handle(frame))
                if (auto c = weakChannel.lock())
                    c->close();
        },
        // Runs once per link, on its reader thread: count it out and let the
        // reaper release it.
        [this, endpoint, id](LinkEnd) {
            endpoint->detach();
            {
                std::lock_guard guard(lock_);
                ended_.push_back(id);
            }
            wake_.notify_all();
            if (onCountChange_)
                onCountChange_(-1);
        }});
    if (!started) {
        // No threads for this link: it alone fails. It has no thread of its
        // own, so it is released right here.
        endpoint->detach();
        {
            std::lock_guard guard(lock_);
            live_.erase(id);
        }
        wake_.notify_all();
        if (onCountChange_)
            onCountChange_(-1);
        return;
    }
    // Greets first: a client takes a link as open only once this arrives, so a
    // listener that dies between accept and greeting reads as "not running".
    channel->send(ServiceWire::hello(true, uint64_t(::getpid())));
}

std::optional<std::chrono::steady_clock::time_point> LinkServer::closeSilentLinks()
{
    // Called with lock_ held; closing only shuts the socket down, the reader reports the end.
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto& [id, c] : live_) {
        if (c.helloBy == std::chrono::steady_clock::time_point::max() || c.endpoint->greeted()) {
            c.helloBy = std::chrono::steady_clock::time_point::max();
            continue;
        }
        if (c.helloBy <= now) {
            ostrelLog("service agent: link closed: no hello in time");
            c.helloBy = std::chrono::steady_clock::time_point::max();
            c.channel->close();
        } else if (!next || c.helloBy < *next) {
            next = c.helloBy;
        }
    }
    return next;
}

void LinkServer::reapLoop()
{
    std::unique_lock guard(lock_);
    for (;;) {
        // Woken by ended links, new links (a new hello deadline) and stop().
        if (!reaperDone_ && ended_.empty()) {
            if (auto next = closeSilentLinks())
                wake_.wait_until(guard, *next);
            else
                wake_.wait(guard);
            continue;
        }
        std::vector<Connection> released;
        for (uint64_t id : ended_) {
            if (auto it = live_.find(id); it != live_.end()) {
                released.push_back(std::move(it->second));
                live_.erase(it);
            }
        }
        ended_.clear();
        guard.unlock();
        if (!released.empty()) {
            // What a link queued was spread over its threads' allocator
            // arenas; give it back as it is freed, or a flood leaves the
            // service that big.
            const FreedMemory::GivingBack givingBack;
            released.clear(); // joins the ended links' threads, outside the lock
        }
        wake_.notify_all();
        guard.lock();
        if (reaperDone_)
            return;
    }
}

} // namespace ostrel
