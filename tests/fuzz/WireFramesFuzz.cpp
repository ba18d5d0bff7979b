// One frame body from a peer: the wire decoders and the service's end of a
// link must answer or refuse it, never throw.
#include "OstrelCore/ServiceLink/ServiceEndpoint.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "fuzz/FuzzInput.hpp"

namespace {

using namespace ostrel;

// Answers every call at once through its reply, so each call the endpoint dispatches finishes
// inside the same handle call. Only the streaming call replies with an error code
// ("engine.unsupported"); the others reply with none, and ping replies with "ok".
class Quiet : public OstrelServiceProtocol {
public:
    void transcribeRecorded(std::string, std::string, std::string, bool, TranscriptionCondition,
                            std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) override
    {
        // When a sink is given, one segment goes out before the reply, so the endpoint's progress
        // messages reach the channel as well as its replies.
        if (sink)
            sink->segment("x", 0, 1);
        reply(std::nullopt);
    }
    void transcribeDropped(std::string, std::string, std::string, std::string, bool, TranscriptionCondition,
                           std::shared_ptr<OstrelProgressSink>, ServiceReply reply) override { reply(std::nullopt); }
    void transcribeStreaming(std::string, std::string, std::string, std::string, bool, TranscriptionCondition,
                             std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) override
    {
        // A memory-wait notice is sent before the failing reply, so a progress message followed by
        // an error reply is also exercised.
        if (sink)
            sink->memoryWait(true);
        reply(std::string("engine.unsupported"));
    }
    void prewarm(std::string, ServiceReply reply) override { reply(std::nullopt); }
    void cancelAll(ServiceReply reply) override { reply(std::nullopt); }
    void ping(ServiceReply reply) override { reply(std::string("ok")); }
};

// Each message the endpoint sends is encoded as the wire would carry it, and sending always
// reports success; an encode that throws ends the run as a finding.
class Sink : public LinkChannel {
public:
    bool send(const nlohmann::json& message) override
    {
        (void)ServiceWire::encode(message);
        return true;
    }
    void close() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    const auto frame = nlohmann::json::parse(fuzz::text(data, size), nullptr, /*allow_exceptions=*/false);
    if (frame.is_discarded() || !frame.is_object())
        return 0; // the channel closes the link before anything reads it
    (void)ServiceWire::decodeHello(frame);
    (void)ServiceWire::decodeCall(frame);
    (void)ServiceWire::frameType(frame);
    // Each key is read as every member type, so a value of the wrong type (a number under "t", a
    // string under "id") reaches each typed reader.
    for (const char* key : {"t", "id", "m", "a", "r", "text", "start", "end", "active", "message", "v", "callbacks"}) {
        (void)ServiceWire::member<std::string_view>(frame, key);
        (void)ServiceWire::member<uint64_t>(frame, key);
        (void)ServiceWire::member<double>(frame, key);
        (void)ServiceWire::member<bool>(frame, key);
        (void)ServiceWire::member<const nlohmann::json*>(frame, key);
    }
    // The service's end: the frame as a first (hello) and as a later frame.
    auto channel = std::make_shared<Sink>();
    auto endpoint = std::make_shared<ServiceEndpoint>(std::make_shared<Quiet>());
    endpoint->attach(channel);
    // The frame arrives first, where a hello is expected. When the endpoint refuses it, the run
    // ends; otherwise the same frame is handled again as a later frame on the same link.
    if (!endpoint->handle(frame))
        return 0;
    (void)endpoint->handle(frame);
    // The second endpoint receives a real hello first, so the frame is read as a call on a link
    // that is already greeted.
    auto greeted = std::make_shared<ServiceEndpoint>(std::make_shared<Quiet>());
    greeted->attach(channel);
    (void)greeted->handle(ServiceWire::hello());
    (void)greeted->handle(frame);
    return 0;
}
