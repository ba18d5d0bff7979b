/*
 * Serves one link on the service side. handle takes each received frame and requires an acceptable
 * hello first. After that, it sends call frames through dispatch, which decodes them with
 * ServiceWire::decodeCall and hands the positional strings to the matching OstrelServiceProtocol
 * method, along with a per-request sink and a one-shot reply. The channel, greeted_ and
 * wantsCallbacks_ are shared state guarded by lock_. attach has to come before frames so replies
 * have a destination; after detach, replies and callbacks are dropped. A malformed call gets an
 * error frame when it carries an id, and the link stays open.
 */
#include "OstrelCore/ServiceLink/ServiceEndpoint.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"

#include <atomic>

namespace ostrel {
namespace {

using Json = nlohmann::json;

// Sends callbacks of one request over a link that may already be gone.
class RequestSink : public OstrelProgressSink {
public:
    RequestSink(std::weak_ptr<LinkChannel> channel, uint64_t id) : channel_(std::move(channel)), id_(id) {}
    void segment(const std::string& text, double start, double end) override
    {
        if (auto c = channel_.lock())
            c->send(ServiceWire::segment(id_, text, start, end));
    }
    void memoryWait(bool active) override
    {
        if (auto c = channel_.lock())
            c->send(ServiceWire::memoryWait(id_, active));
    }
    // Both bound the span a death is laid at this request's door in, so each
    // is on the link before the job goes on: a decoder that crashes at its
    // first read, or a kill during the writes, finds the client told.
    void jobStarted() override
    {
        if (auto c = channel_.lock())
            c->sendWritten(ServiceWire::started(id_));
    }
    void jobFinished() override
    {
        if (auto c = channel_.lock())
            c->sendWritten(ServiceWire::finished(id_));
    }

private:
    // Weak, so a job that still holds this sink does not keep the channel alive; once the link is
    // gone, each callback is dropped without error.
    std::weak_ptr<LinkChannel> channel_;
    uint64_t id_;
};

} // namespace

ServiceEndpoint::ServiceEndpoint(std::shared_ptr<OstrelServiceProtocol> service) : service_(std::move(service)) {}

void ServiceEndpoint::attach(const std::shared_ptr<LinkChannel>& channel)
{
    std::lock_guard guard(lock_);
    channel_ = channel;
}

void ServiceEndpoint::detach()
{
    std::lock_guard guard(lock_);
    channel_.reset();
}

bool ServiceEndpoint::greeted()
{
    std::lock_guard guard(lock_);
    return greeted_;
}

bool ServiceEndpoint::handle(const Json& frame)
{
    // Any first frame that is not an acceptable hello (wrong type, or a version other than the
    // protocol's) makes handle return false so the caller closes the link. The hello is decoded
    // outside lock_, and the lock is taken only to record it.
    if (!greeted()) {
        auto hello = ServiceWire::decodeHello(frame);
        if (!hello) {
            ostrelLog("service agent: link closed: no acceptable hello");
            return false;
        }
        std::lock_guard guard(lock_);
        greeted_ = true;
        wantsCallbacks_ = hello->wantsCallbacks;
        return true;
    }
    // After the hello, any frame whose "t" is not "call" is refused, a second hello among them.
    if (ServiceWire::frameType(frame) == "call") {
        dispatch(frame);
    } else {
        // Only calls come after the hello; anything else fails its request, if it names one.
        const auto id = ServiceWire::member<uint64_t>(frame, "id");
        refuse(ServiceWire::Malformed{id, "not a call"});
    }
    return true;
}

void ServiceEndpoint::refuse(const ServiceWire::Malformed& bad)
{
    ostrelLog("service agent: malformed request: " + bad.message);
    // The channel is pinned under lock_ and then used after the lock is released, so send never
    // runs while lock_ is held.
    std::shared_ptr<LinkChannel> channel;
    {
        std::lock_guard guard(lock_);
        channel = channel_.lock();
    }
    // An error frame goes out only when the frame had a usable id and a channel is still attached;
    // otherwise the refusal is only logged.
    if (bad.id && channel)
        channel->send(ServiceWire::error(*bad.id, bad.message));
}

std::shared_ptr<OstrelProgressSink> ServiceEndpoint::sinkFor(uint64_t id)
{
    std::lock_guard guard(lock_);
    // No sink when the client's hello declined callbacks or when no live channel is attached.
    if (!wantsCallbacks_ || channel_.expired())
        return nullptr;
    return std::make_shared<RequestSink>(channel_, id);
}

ServiceReply ServiceEndpoint::replyFor(uint64_t id)
{
    std::weak_ptr<LinkChannel> channel;
    {
        std::lock_guard guard(lock_);
        channel = channel_;
    }
    // The flag is shared by every copy of the returned function, so the first call, from any copy
    // or thread, sends the reply and later calls do nothing.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    // The channel is captured as it stands at dispatch time; a reply that arrives after detach or
    // after the channel is freed is dropped.
    return [channel, id, sent](std::optional<std::string> text) {
        if (sent->exchange(true))
            return; // at most one reply per request
        if (auto c = channel.lock())
            c->send(ServiceWire::reply(id, text)); // a gone client gets nothing, quietly
    };
}

void ServiceEndpoint::dispatch(const Json& frame)
{
    auto decoded = ServiceWire::decodeCall(frame);
    if (auto* bad = std::get_if<ServiceWire::Malformed>(&decoded)) {
        refuse(*bad);
        return;
    }
    // Indexing s is in range because decodeCall checked arity: 3 strings for transcribeRecorded, 4
    // for transcribeDropped and transcribeStreaming, 1 for prewarm, none for cancelAll and ping.
    auto& r = std::get<ServiceWire::Request>(decoded);
    auto reply = replyFor(r.id);
    using M = ServiceWire::Method;
    auto& s = r.strings;
    const auto condition = r.whilePending ? TranscriptionCondition::whilePending : TranscriptionCondition::always;
    switch (r.method) {
    case M::transcribeRecorded:
        service_->transcribeRecorded(s[0], s[1], s[2], r.diarize, condition, sinkFor(r.id), reply);
        break;
    case M::transcribeDropped:
        service_->transcribeDropped(s[0], s[1], s[2], s[3], r.diarize, condition, sinkFor(r.id), reply);
        break;
    case M::transcribeStreaming:
        service_->transcribeStreaming(s[0], s[1], s[2], s[3], r.diarize, condition, sinkFor(r.id), reply);
        break;
    case M::prewarm:
        service_->prewarm(s[0], reply);
        break;
    case M::cancelAll:
        service_->cancelAll(reply);
        break;
    case M::ping:
        service_->ping(reply);
        break;
    }
}

} // namespace ostrel
