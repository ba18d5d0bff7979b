#include "OstrelCore/ServiceLink/ServiceClient.hpp"

#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stop_token>
#include <vector>


namespace ostrel {
namespace {

using Json = nlohmann::json;

std::exception_ptr unavailable() { return std::make_exception_ptr(OstrelError::xpcUnavailable()); }

// How long a call whose send failed waits for its link's end to be known: a
// link's reader reports it once the peer's process has ended, which it waits
// for at most 2 s.
constexpr auto linkEndWait = std::chrono::seconds(5);

} // namespace

struct ServiceClient::State : std::enable_shared_from_this<ServiceClient::State> {
    struct Pending {
        // Receives the raw reply text (absent = success) or a link failure.
        std::function<void(std::optional<std::string> reply, std::exception_ptr linkError)> finish;
        SegmentHandler onSegment;
        std::optional<uint64_t> sentOn; // the link generation the call went out on
        // Its sender is in the link's send: the sender, not the link's end,
        // settles it once the send returns.
        bool sending = false;
        // The service reported its engine at work on this request's audio
        // (`started`) and not yet done with it (`finished`).
        bool working = false;
        // The service reported this request waiting for memory and has not
        // reported the wait's end.
        bool waitingForMemory = false;
        // A transcription to run only while its session is still pending.
        bool whilePending = false;
    };

    std::shared_ptr<LinkConnector> connector;
    bool wantsCallbacks = true;

    // Requested with invalidation: a connect still waiting for the service gives up.
    std::stop_source stopping;
    std::mutex lock; // guards everything below; never held while a callback or a send runs
    bool invalidated = false;
    std::shared_ptr<LinkChannel> channel;
    uint64_t generation = 0; // bumped whenever the current link ends
    std::condition_variable linkChanged; // the generation moved, or the client was invalidated
    std::optional<uint64_t> goodbyeOn; // the link generation whose service said goodbye
    std::optional<uint64_t> crashedOn; // the last link generation whose service crashed
    uint64_t nextId = 1;
    std::map<uint64_t, Pending> pending;
    MemoryWaitHandler memoryWaitHandler;

    // Two queues that never wait on each other. Declared last: destroyed
    // first, so no task outlives the state it uses.
    std::unique_ptr<SerialQueue> callbacks = std::make_unique<SerialQueue>("ostrel.client.cb");
    std::unique_ptr<SerialQueue> sender = std::make_unique<SerialQueue>("ostrel.client.io");

    void deliver(std::function<void()> task) { callbacks->post(std::move(task)); }

    // Runs on the callback thread.
    void reportMemoryWait(bool active)
    {
        MemoryWaitHandler handler;
        {
            std::lock_guard guard(lock);
            handler = memoryWaitHandler;
        }
        if (handler)
            handler(active);
    }

    // Completes a request taken out of the table. A wait the service reported
    // for it ends with it, however it ends (a reply, a link that ended, the
    // client invalidated): a service that died never reports that end.
    void completeLater(Pending p, std::optional<std::string> reply, std::exception_ptr error)
    {
        deliver([this, p = std::move(p), reply = std::move(reply), error] {
            if (p.waitingForMemory)
                reportMemoryWait(false);
            p.finish(reply, error);
        });
    }

    void failLater(Pending p, std::exception_ptr error = unavailable())
    {
        completeLater(std::move(p), std::nullopt, error);
    }

    // Takes a request out of the table: whoever takes it completes it, once.
    std::optional<Pending> claim(uint64_t id)
    {
        std::lock_guard guard(lock);
        auto it = pending.find(id);
        if (it == pending.end())
            return std::nullopt;
        Pending p = std::move(it->second);
        pending.erase(it);
        return p;
    }

    // The link of `ofGeneration` ended: fail what was sent on it; requests not
    // sent yet go out on the next link. May run on the link's reader thread, so
    // the channel is released on the sender thread. The service crashed when
    // its process ended without its goodbye; a link the client closed (a bad
    // frame) or the service closed and outlived is no crash.
    void linkEnded(uint64_t ofGeneration, LinkEnd end = LinkEnd::closedHere)
    {
        std::vector<Pending> failed;
        std::shared_ptr<LinkChannel> old;
        bool crashed = false;
        {
            std::lock_guard guard(lock);
            crashed = end == LinkEnd::peerEnded && goodbyeOn != ofGeneration;
            if (crashed)
                crashedOn = ofGeneration;
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->second.sentOn == ofGeneration && !it->second.sending) {
                    failed.push_back(std::move(it->second));
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
            if (ofGeneration == generation) {
                old = std::move(channel);
                ++generation;
            }
        }
        linkChanged.notify_all();
        if (old)
            sender->post([old] { old->close(); });
        if (crashed && !failed.empty())
            ostrelLog("service client: the service ended without its goodbye: it crashed");
        for (auto& p : failed) {
            const bool blamed = crashed && p.working;
            failLater(std::move(p), std::make_exception_ptr(ServiceLinkLost(blamed)));
        }
    }

    // One frame from the service on the link of `gen`; false when it is
    // malformed and the link must end.
    bool onMessage(const Json& frame, uint64_t gen)
    {
        using ServiceWire::member;
        const auto type = member<std::string_view>(frame, "t");
        const auto id = member<uint64_t>(frame, "id");
        if (!type || !id)
            return false;
        if (*type == "reply") {
            std::optional<std::string> text;
            if (auto r = frame.find("r"); r != frame.end() && !r->is_null()) {
                text = member<std::string>(frame, "r");
                if (!text)
                    return false;
            }
            if (auto p = claim(*id)) // else already completed (link end or invalidate came first)
                completeLater(std::move(*p), text, nullptr);
        } else if (*type == "error") {
            const auto message = member<std::string>(frame, "message");
            if (!message)
                return false;
            if (auto p = claim(*id))
                completeLater(std::move(*p), std::nullopt, std::make_exception_ptr(ServiceLinkError(*message)));
        } else if (*type == "segment") {
            const auto text = member<std::string>(frame, "text");
            const auto start = member<double>(frame, "start");
            const auto end = member<double>(frame, "end");
            if (!text || !start || !end)
                return false;
            SegmentHandler handler;
            {
                std::lock_guard guard(lock);
                if (auto it = pending.find(*id); it != pending.end())
                    handler = it->second.onSegment;
            }
            if (handler) // segments of requests that take none, or that ended, go nowhere
                deliver([handler, text = *text, start = *start, end = *end] { handler(text, start, end); });
        } else if (*type == "started" || *type == "finished") {
            std::lock_guard guard(lock);
            if (auto it = pending.find(*id); it != pending.end())
                it->second.working = *type == "started";
        } else if (*type == "goodbye") {
            std::lock_guard guard(lock);
            goodbyeOn = gen;
        } else if (*type == "memoryWait") {
            const auto active = member<bool>(frame, "active");
            if (!active)
                return false;
            // Marked and queued under the lock: a completion that takes the
            // request comes after this report, never before it.
            std::lock_guard guard(lock);
            const auto it = pending.find(*id);
            if (it != pending.end())
                it->second.waitingForMemory = *active;
            else if (*active)
                return true; // the request has ended: its wait cannot begin
            deliver([self = shared_from_this(), active = *active] { self->reportMemoryWait(active); });
        }
        return true;
    }

    // The current link, opened when there is none. Sender thread only.
    std::pair<std::shared_ptr<LinkChannel>, uint64_t> currentLink()
    {
        uint64_t gen = 0;
        {
            std::lock_guard guard(lock);
            if (invalidated)
                return {nullptr, 0};
            if (channel)
                return {channel, generation};
            gen = generation;
        }
        std::weak_ptr<State> weak = weak_from_this();
        std::shared_ptr<LinkChannel> fresh;
        try {
            fresh = connector->connect(LinkHandlers{
                [weak, gen](Json frame) {
                    auto self = weak.lock();
                    if (self && !self->onMessage(frame, gen)) {
                        ostrelLog("service client: link closed: malformed frame from the service");
                        self->linkEnded(gen);
                    }
                },
                [weak, gen](LinkEnd end) {
                    if (auto self = weak.lock())
                        self->linkEnded(gen, end);
                }},
                stopping.get_token());
        } catch (const std::exception& e) {
            ostrelLog(std::string("service client: connect failed: ") + e.what());
            return {nullptr, 0};
        }
        if (!fresh->send(ServiceWire::hello(wantsCallbacks))) {
            fresh->close();
            return {nullptr, 0};
        }
        {
            std::lock_guard guard(lock);
            if (!invalidated && generation == gen) {
                channel = fresh;
                return {fresh, gen};
            }
        }
        fresh->close(); // the link ended or the client was invalidated meanwhile
        return {nullptr, 0};
    }

    // Sender thread: connect when needed, then send the call.
    void send(uint64_t id, ServiceWire::Method method, const Json& arguments, bool retry = false)
    {
        {
            std::lock_guard guard(lock);
            if (!pending.count(id))
                return; // invalidated meanwhile
        }
        auto [link, gen] = currentLink();
        if (!link) {
            if (auto p = claim(id))
                failLater(std::move(*p));
            return;
        }
        bool whilePending = false;
        {
            std::lock_guard guard(lock);
            auto it = pending.find(id);
            if (it == pending.end())
                return;
            it->second.sentOn = gen;
            it->second.sending = true;
            whilePending = it->second.whilePending;
        }
        const bool sent = link->send(ServiceWire::call(id, method, arguments, whilePending));
        // A send that fails says only that the link is going: its reader says
        // how it ended (the service may have died working on another
        // request), and that end fails what was sent on it. This call never
        // reached the service: once the end is known, it goes out once more
        // on a new link, else it fails as unsent.
        bool ended = false;
        {
            std::unique_lock guard(lock);
            auto it = pending.find(id);
            if (it == pending.end())
                return; // answered, or the client invalidated
            it->second.sending = false;
            if (sent) {
                if (generation == gen)
                    return; // the link's end, if it comes, judges it
                // The link ended as the call went out: judged as its end judged the rest.
                const bool blamed = it->second.working && crashedOn == gen;
                Pending lost = std::move(it->second);
                pending.erase(it);
                guard.unlock();
                failLater(std::move(lost), std::make_exception_ptr(ServiceLinkLost(blamed)));
                return;
            }
            it->second.sentOn.reset();
            // Clang before 16 captures no structured binding in a lambda.
            const uint64_t sentGeneration = gen;
            ended = linkChanged.wait_for(guard, linkEndWait,
                                         [&] { return generation != sentGeneration || invalidated; })
                    && !invalidated;
        }
        if (ended && !retry) {
            send(id, method, arguments, true);
            return;
        }
        if (auto p = claim(id))
            failLater(std::move(*p));
    }

    void start(ServiceWire::Method method, Json arguments, Pending request)
    {
        uint64_t id = 0;
        {
            std::lock_guard guard(lock);
            if (invalidated) {
                failLater(std::move(request));
                return;
            }
            id = nextId++;
            pending.emplace(id, std::move(request));
        }
        auto self = shared_from_this();
        sender->post([self, id, method, arguments = std::move(arguments)] { self->send(id, method, arguments); });
    }

    void invalidate()
    {
        std::shared_ptr<LinkChannel> old;
        std::map<uint64_t, Pending> failed;
        {
            std::lock_guard guard(lock);
            invalidated = true;
            old = std::move(channel);
            failed.swap(pending);
            ++generation;
        }
        stopping.request_stop(); // outside the lock: it runs the connector's stop callbacks
        linkChanged.notify_all();
        if (old)
            sender->post([old] { old->close(); });
        for (auto& [id, p] : failed)
            failLater(std::move(p));
    }
};

ServiceClient::ServiceClient(std::shared_ptr<LinkConnector> connector, bool wantsCallbacks)
    : state_(std::make_shared<State>())
{
    state_->connector = std::move(connector);
    state_->wantsCallbacks = wantsCallbacks;
}

ServiceClient::~ServiceClient()
{
    state_->invalidate();
    // The link is closed (and its reader joined) on the sender queue; then
    // every queued completion runs. Afterwards nothing else holds the state.
    state_->sender->sync([] {});
    state_->callbacks->sync([] {});
}

void ServiceClient::setMemoryWaitHandler(MemoryWaitHandler handler)
{
    std::lock_guard guard(state_->lock);
    state_->memoryWaitHandler = std::move(handler);
}

void ServiceClient::invalidate() { state_->invalidate(); }

std::exception_ptr ServiceClient::mapReply(const std::optional<std::string>& reply)
{
    if (!reply)
        return nullptr;
    if (auto error = OstrelError::fromReplyCode(*reply))
        return std::make_exception_ptr(*error);
    return std::make_exception_ptr(UnknownServiceFailure(*reply));
}

namespace {

template <typename Finish>
auto pendingFor(ServiceClient::Completion completion, ServiceClient::SegmentHandler onSegment = {},
                TranscriptionCondition condition = TranscriptionCondition::always)
{
    Finish p;
    p.finish = [completion](std::optional<std::string> reply, std::exception_ptr linkError) {
        if (completion)
            completion(linkError ? linkError : ServiceClient::mapReply(reply));
    };
    p.onSegment = std::move(onSegment);
    p.whilePending = condition == TranscriptionCondition::whilePending;
    return p;
}

// Runs one asynchronous request and waits for its completion.
void waitFor(const std::function<void(ServiceClient::Completion)>& startRequest)
{
    std::promise<void> outcome;
    startRequest([&outcome](std::exception_ptr error) {
        if (error)
            outcome.set_exception(error);
        else
            outcome.set_value();
    });
    outcome.get_future().get();
}

} // namespace

void ServiceClient::ping(PingCompletion completion)
{
    State::Pending p;
    // The ping's reply is its answer, never a failure code; no text reads as "".
    p.finish = [completion](std::optional<std::string> reply, std::exception_ptr linkError) {
        if (completion)
            completion(linkError ? std::string() : reply.value_or(std::string()), linkError);
    };
    state_->start(ServiceWire::Method::ping, Json::array(), std::move(p));
}

void ServiceClient::prewarm(const std::string& engine, Completion completion)
{
    state_->start(ServiceWire::Method::prewarm, Json::array({engine}), pendingFor<State::Pending>(std::move(completion)));
}

void ServiceClient::cancelAll(std::function<void()> completion)
{
    // Never fails: an unreachable or invalidated service still completes normally.
    State::Pending p;
    p.finish = [completion](std::optional<std::string>, std::exception_ptr) {
        if (completion)
            completion();
    };
    state_->start(ServiceWire::Method::cancelAll, Json::array(), std::move(p));
}

void ServiceClient::transcribeRecorded(const std::string& sessionPath, const std::string& language,
                                       const std::string& engine, bool diarize, Completion completion,
                                       TranscriptionCondition condition)
{
    state_->start(ServiceWire::Method::transcribeRecorded, Json::array({sessionPath, language, engine, diarize}),
                  pendingFor<State::Pending>(std::move(completion), {}, condition));
}

void ServiceClient::transcribeDropped(const std::string& sessionPath, const std::string& sourcePath,
                                      const std::string& language, const std::string& engine, bool diarize,
                                      Completion completion, TranscriptionCondition condition)
{
    state_->start(ServiceWire::Method::transcribeDropped,
                  Json::array({sessionPath, sourcePath, language, engine, diarize}),
                  pendingFor<State::Pending>(std::move(completion), {}, condition));
}

void ServiceClient::transcribeStreaming(const std::string& sessionPath, const std::string& sourcePath,
                                        const std::string& language, const std::string& engine, bool diarize,
                                        SegmentHandler onSegment, Completion completion,
                                        TranscriptionCondition condition)
{
    // Segments carry their request's id, so each streaming request gets its own.
    state_->start(ServiceWire::Method::transcribeStreaming,
                  Json::array({sessionPath, sourcePath, language, engine, diarize}),
                  pendingFor<State::Pending>(std::move(completion), std::move(onSegment), condition));
}

std::string ServiceClient::pingSync()
{
    std::promise<std::string> outcome;
    ping([&outcome](std::string reply, std::exception_ptr error) {
        if (error)
            outcome.set_exception(error);
        else
            outcome.set_value(std::move(reply));
    });
    return outcome.get_future().get();
}

void ServiceClient::prewarmSync(const std::string& engine)
{
    waitFor([&](Completion c) { prewarm(engine, std::move(c)); });
}

void ServiceClient::cancelAllSync()
{
    std::promise<void> done;
    cancelAll([&done] { done.set_value(); });
    done.get_future().wait();
}

void ServiceClient::transcribeRecordedSync(const std::string& sessionPath, const std::string& language,
                                           const std::string& engine, bool diarize)
{
    waitFor([&](Completion c) { transcribeRecorded(sessionPath, language, engine, diarize, std::move(c)); });
}

void ServiceClient::transcribeDroppedSync(const std::string& sessionPath, const std::string& sourcePath,
                                          const std::string& language, const std::string& engine, bool diarize)
{
    waitFor([&](Completion c) {
        transcribeDropped(sessionPath, sourcePath, language, engine, diarize, std::move(c));
    });
}

void ServiceClient::transcribeStreamingSync(const std::string& sessionPath, const std::string& sourcePath,
                                            const std::string& language, const std::string& engine, bool diarize,
                                            SegmentHandler onSegment)
{
    waitFor([&](Completion c) {
        transcribeStreaming(sessionPath, sourcePath, language, engine, diarize, std::move(onSegment), std::move(c));
    });
}

} // namespace ostrel
