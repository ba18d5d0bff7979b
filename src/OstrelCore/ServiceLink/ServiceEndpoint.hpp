// The service's end of one link: decodes calls, hands them to an
// OstrelServiceProtocol with a per-request sink, and sends each reply once.
// Malformed calls get an error frame; the link stays up.
#pragma once

#include "OstrelCore/ServiceLink/LinkTransport.hpp"
#include "OstrelCore/ServiceLink/OstrelServiceProtocol.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"

#include <memory>
#include <mutex>

namespace ostrel {

class ServiceEndpoint : public std::enable_shared_from_this<ServiceEndpoint> {
public:
    explicit ServiceEndpoint(std::shared_ptr<OstrelServiceProtocol> service);

    // The channel replies and callbacks go to; set once before messages arrive.
    // Held weakly: the link's owner decides when it goes, never a reply in flight.
    void attach(const std::shared_ptr<LinkChannel>& channel);
    // One received frame (the first must be the client's hello).
    // Returns false when the link must be closed (bad hello).
    bool handle(const nlohmann::json& frame);
    // The link ended: later replies and callbacks go nowhere.
    void detach();
    // The client's hello has arrived.
    bool greeted();

private:
    void dispatch(const nlohmann::json& frame);
    void refuse(const ServiceWire::Malformed& bad);
    std::shared_ptr<OstrelProgressSink> sinkFor(uint64_t id);
    ServiceReply replyFor(uint64_t id);

    std::shared_ptr<OstrelServiceProtocol> service_;
    std::mutex lock_;
    std::weak_ptr<LinkChannel> channel_;
    bool greeted_ = false;
    bool wantsCallbacks_ = true;
};

} // namespace ostrel
