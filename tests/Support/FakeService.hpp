// The service side of an in-memory link for tests of the client and of
// what runs on it: records the frames the client sends and lets the test
// answer, push callbacks, or end the link. The handlers it pushes run on the
// test's thread, as the client's reader thread would call them.
#pragma once

#include "OstrelCore/ServiceLink/LinkTransport.hpp"
#include "Support/Patience.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::test {

// The service side of an in-memory link: records what the client sends and
// lets the test answer, push callbacks, or end the link.
class FakeService {
public:
    struct Link {
        LinkHandlers handlers;
        std::atomic<bool> ended{false};
        // Sends fail before the end is reported, as on a socket whose peer
        // died and whose reader has not yet seen it.
        std::atomic<bool> failingSends{false};
    };

    class Channel : public LinkChannel {
    public:
        Channel(FakeService& service, std::shared_ptr<Link> link) : service_(service), link_(std::move(link)) {}
        bool send(const nlohmann::json& message) override
        {
            if (link_->failingSends) {
                service_.sendFailed();
                return false;
            }
            if (link_->ended)
                return false;
            service_.received(message);
            return true;
        }
        void close() override { service_.end(link_, LinkEnd::closedHere); }

    private:
        FakeService& service_;
        std::shared_ptr<Link> link_;
    };

    class Connector : public LinkConnector {
    public:
        explicit Connector(FakeService& service) : service_(service) {}
        std::unique_ptr<LinkChannel> connect(LinkHandlers handlers, std::stop_token) override
        {
            return service_.open(std::move(handlers));
        }

    private:
        FakeService& service_;
    };

    std::shared_ptr<LinkConnector> connector() { return std::make_shared<Connector>(*this); }

    std::unique_ptr<LinkChannel> open(LinkHandlers handlers)
    {
        std::lock_guard guard(lock_);
        ++connects_;
        if (refuse_)
            throw std::runtime_error("nobody listens");
        link_ = std::make_shared<Link>();
        link_->handlers = std::move(handlers);
        return std::make_unique<Channel>(*this, link_);
    }

    void received(const nlohmann::json& message)
    {
        {
            std::lock_guard guard(lock_);
            frames_.push_back(message);
        }
        wake_.notify_all();
    }

    // The next call frame of `method`, waiting for it; throws when none
    // came within the tests' patience.
    nlohmann::json nextCall(const std::string& method)
    {
        auto call = nextCall(method, patience());
        if (!call)
            throw std::runtime_error("no " + method + " call came");
        return std::move(*call);
    }

    std::optional<nlohmann::json> nextCall(const std::string& method, std::chrono::milliseconds timeout)
    {
        std::unique_lock guard(lock_);
        nlohmann::json found;
        const bool got = wake_.wait_for(guard, timeout, [&] {
            for (auto it = frames_.begin(); it != frames_.end(); ++it) {
                if ((*it)["t"] == "call" && (*it)["m"] == method) {
                    found = *it;
                    frames_.erase(it);
                    return true;
                }
            }
            return false;
        });
        return got ? std::optional<nlohmann::json>(found) : std::nullopt;
    }

    // From now on the current link's sends fail; its end is still to come.
    void failSends()
    {
        std::lock_guard guard(lock_);
        link_->failingSends = true;
    }
    void sendFailed()
    {
        {
            std::lock_guard guard(lock_);
            ++failedSends_;
        }
        wake_.notify_all();
    }
    // Waits until `count` sends have failed.
    void awaitFailedSends(int count)
    {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return failedSends_ >= count; });
    }

    // Whether a call frame of `method` waits, without taking it.
    bool hasCall(const std::string& method)
    {
        std::lock_guard guard(lock_);
        return std::any_of(frames_.begin(), frames_.end(),
                           [&](const nlohmann::json& f) { return f["t"] == "call" && f["m"] == method; });
    }

    void push(const nlohmann::json& frame)
    {
        std::shared_ptr<Link> link;
        {
            std::lock_guard guard(lock_);
            link = link_;
        }
        link->handlers.onMessage(frame);
    }

    // Ends the link as `how` says (by default: the service's process ended).
    void end(std::shared_ptr<Link> link = nullptr, LinkEnd how = LinkEnd::peerEnded)
    {
        {
            std::lock_guard guard(lock_);
            if (!link)
                link = link_;
        }
        if (link && !link->ended.exchange(true))
            link->handlers.onClosed(how);
    }
    void end(LinkEnd how) { end(nullptr, how); }

    int connects()
    {
        std::lock_guard guard(lock_);
        return connects_;
    }
    void refuse(bool value)
    {
        std::lock_guard guard(lock_);
        refuse_ = value;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<nlohmann::json> frames_;
    std::shared_ptr<Link> link_;
    int connects_ = 0;
    int failedSends_ = 0;
    bool refuse_ = false;
};

inline std::uint64_t callId(const nlohmann::json& frame) { return frame["id"].get<std::uint64_t>(); }

} // namespace ostrel::test
