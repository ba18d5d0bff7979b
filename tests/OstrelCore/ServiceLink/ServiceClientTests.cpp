/*
 * Tests ServiceClient, which exchanges JSON frames with a service over a link made by a connector,
 * against FakeService, a scripted peer. A test reads each call with nextCall, pushes reply,
 * segment, memoryWait, started, finished or goodbye frames, ends the link in one of several ways,
 * or refuses connections. The tests check how reply strings map to errors, how calls are encoded,
 * that each completion runs once, reconnection, invalidation, segment routing, the memory-wait
 * handler, and which request a link end blames. Completions run in order on a callback thread, so
 * several tests use a ping round trip as a barrier before checking that nothing more arrived.
 */
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "Support/FakeService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

using namespace ostrel;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

using test::FakeService;

// get throws if the frame has no numeric "id", so a call frame without one fails the test at once.
uint64_t idOf(const Json& frame) { return frame["id"].get<uint64_t>(); }

// Collects the outcomes of one request; counts them to prove "exactly once".
struct Outcome {
    // Holds the exception of the first completion; later completions only raise count, since a
    // second set_value on the promise would throw.
    std::promise<std::exception_ptr> first;
    std::atomic<int> count{0};
    // The lambda captures this, so the Outcome must outlive the request.
    ServiceClient::Completion completion()
    {
        return [this](std::exception_ptr e) {
            if (count.fetch_add(1) == 0)
                first.set_value(e);
        };
    }
    // Can be called only once, because get_future may be taken once from a promise.
    std::exception_ptr get() { return first.get_future().get(); }
};

// Returns nullopt both for success (a null pointer) and for an exception that is not an
// OstrelError, so comparing with an expected error separates all three cases.
std::optional<OstrelError> asOstrelError(std::exception_ptr e)
{
    if (!e)
        return std::nullopt;
    try {
        std::rethrow_exception(e);
    } catch (const OstrelError& error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

// Every code the service replies with comes back as its error; a reply that
// names no known code stays a failure of its own kind with the reply as its
// text, never a model that failed to load.
TEST(ServiceClient, ReplyMappingTable)
{
    struct Row {
        std::optional<std::string> reply;
        std::optional<OstrelError> expected; // nullopt with no unknown text = success
        std::optional<std::string> unknown = std::nullopt; // an UnknownServiceFailure with this text
    };
    // A code followed by ": detail" carries the detail only for codes that take one
    // (session.unreadable, audio.unreadable); "storage.full: x" and "model.missing." with no name
    // both stay unknown failures.
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {"transcription.cancelled", OstrelError::transcriptionCancelled()},
        {"engine.unsupported", OstrelError::engineUnsupported("")},
        {"model.missing.gigaam", OstrelError::modelMissing("gigaam")},
        {"model.missing.", std::nullopt, "model.missing."},
        {"transcription.model_load", OstrelError::transcriptionModelLoad("")},
        {"diarization.model_load", OstrelError::diarizationModelLoad("")},
        {"storage.full", OstrelError::storageFull()},
        {"transcription.oom", OstrelError::transcriptionOOM()},
        {"session.unreadable: meta.json: cannot read /s/x/meta.json",
         OstrelError::sessionUnreadable("meta.json: cannot read /s/x/meta.json")},
        {"", std::nullopt, ""},
        {"disk on fire", std::nullopt, "disk on fire"},
        {"std::bad_alloc", std::nullopt, "std::bad_alloc"},
        {"storage.full: x", std::nullopt, "storage.full: x"},
        {"audio.unreadable: Invalid data found when processing input",
         OstrelError::audioUnreadable("Invalid data found when processing input")},
        {"audio.unreadable", OstrelError::audioUnreadable("")},
        {"broken.wav: Invalid data found when processing input", std::nullopt,
         "broken.wav: Invalid data found when processing input"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply.value_or("<none>"));
        // A null exception_ptr means success.
        auto mapped = ServiceClient::mapReply(row.reply);
        if (row.expected) {
            EXPECT_EQ(asOstrelError(mapped), row.expected);
            continue;
        }
        if (!row.unknown) {
            EXPECT_FALSE(mapped);
            continue;
        }
        ASSERT_TRUE(mapped);
        try {
            std::rethrow_exception(mapped);
        } catch (const UnknownServiceFailure& failure) {
            EXPECT_EQ(std::string(failure.what()), *row.unknown);
        } catch (...) {
            ADD_FAILURE() << "not an UnknownServiceFailure";
        }
    }
}

TEST(ServiceClient, SendsHelloThenPositionalCallAndDeliversReplies)
{
    FakeService service;
    ServiceClient client(service.connector());
    // pingSync blocks until its reply arrives, so it runs on another thread while the test plays
    // the service.
    auto ping = std::async(std::launch::async, [&] { return client.pingSync(); });
    const Json call = service.nextCall("ping");
    service.push(ServiceWire::reply(idOf(call), std::string("ok")));
    EXPECT_EQ(ping.get(), "ok");

    Outcome outcome;
    client.transcribeRecorded("/s/x", "ru", "gigaam", true, outcome.completion());
    const Json t = service.nextCall("transcribeRecorded");
    // The arguments go positionally in member "a", in the order of the parameters.
    EXPECT_EQ(t["a"], Json::array({"/s/x", "ru", "gigaam", true}));
    service.push(ServiceWire::reply(idOf(t), std::string("model.missing.gigaam")));
    EXPECT_EQ(asOstrelError(outcome.get()), OstrelError::modelMissing("gigaam"));
    // Both requests share the single connection made for the first.
    EXPECT_EQ(service.connects(), 1);
}

// A session sent again because it was read pending says so in its call; any
// other call is the frame it always was, so a service before the member reads
// every call as before (it looks at "id", "m" and "a" only).
TEST(ServiceClient, OnlyASessionReadPendingIsSentWhilePending)
{
    FakeService service;
    ServiceClient client(service.connector());
    using C = TranscriptionCondition;
    struct Row {
        const char* method;
        C condition;
    };
    const Row rows[] = {{"transcribeRecorded", C::always},  {"transcribeRecorded", C::whilePending},
                        {"transcribeDropped", C::always},   {"transcribeDropped", C::whilePending},
                        {"transcribeStreaming", C::always}, {"transcribeStreaming", C::whilePending}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + (row.condition == C::whilePending ? " whilePending" : ""));
        Outcome outcome;
        const std::string method = row.method;
        if (method == "transcribeRecorded")
            client.transcribeRecorded("/s/x", "en", "whisper", true, outcome.completion(), row.condition);
        else if (method == "transcribeDropped")
            client.transcribeDropped("/s/x", "/s/x/source.mp3", "en", "whisper", true, outcome.completion(),
                                     row.condition);
        else
            client.transcribeStreaming("/s/x", "/s/x/source.mp3", "en", "whisper", true, {}, outcome.completion(),
                                       row.condition);
        const Json call = service.nextCall(method);
        if (row.condition == C::whilePending)
            EXPECT_EQ(call["whilePending"], true);
        else
            EXPECT_FALSE(call.contains("whilePending")) << call.dump();
        // Decoding the frame with ServiceWire shows the service side reads the flag back as the
        // same condition.
        const auto decoded = ServiceWire::decodeCall(call);
        ASSERT_TRUE(std::holds_alternative<ServiceWire::Request>(decoded));
        EXPECT_EQ(std::get<ServiceWire::Request>(decoded).whilePending, row.condition == C::whilePending);
        // A reply with no text completes with a null exception_ptr.
        service.push(ServiceWire::reply(idOf(call), std::nullopt));
        EXPECT_EQ(outcome.get(), nullptr);
    }
}

TEST(ServiceWire, AWhilePendingThatIsNoBooleanFailsItsCall)
{
    Json call = ServiceWire::call(3, ServiceWire::Method::transcribeRecorded,
                                  Json::array({"/s/x", "en", "whisper", true}));
    // A string where a boolean belongs makes the call Malformed, and keeping id 3 lets that one
    // call be failed.
    call["whilePending"] = "yes";
    const auto decoded = ServiceWire::decodeCall(call);
    ASSERT_TRUE(std::holds_alternative<ServiceWire::Malformed>(decoded));
    EXPECT_EQ(std::get<ServiceWire::Malformed>(decoded).id, std::optional<uint64_t>(3));
}

TEST(ServiceClient, PingWithoutTextReadsAsEmpty)
{
    FakeService service;
    ServiceClient client(service.connector());
    auto ping = std::async(std::launch::async, [&] { return client.pingSync(); });
    service.push(ServiceWire::reply(idOf(service.nextCall("ping")), std::nullopt));
    // A ping reply with no text reads as the empty string, not an error.
    EXPECT_EQ(ping.get(), "");
}

TEST(ServiceClient, LinkEndFailsPendingOnceAndLateReplyChangesNothing)
{
    FakeService service;
    ServiceClient client(service.connector());
    Outcome outcome;
    client.transcribeRecorded("/s/x", "ru", "whisper", true, outcome.completion());
    const Json call = service.nextCall("transcribeRecorded");
    // Ending the link fails the pending request with xpcUnavailable.
    service.end();
    EXPECT_EQ(asOstrelError(outcome.get()), OstrelError::xpcUnavailable());
    // The late reply for the same id must not run the completion a second time.
    service.push(ServiceWire::reply(idOf(call), std::nullopt)); // claimed already: dropped at once
    auto ping = std::async(std::launch::async, [&] { return client.pingSync(); });
    service.push(ServiceWire::reply(idOf(service.nextCall("ping")), std::string("ok")));
    ping.get(); // completions run in order: a second outcome would have run by now
    EXPECT_EQ(outcome.count.load(), 1);
}

// Only a request the service held when its link ended is lost with it: the
// application reads such a job as cut off, not as a service out of reach.
TEST(ServiceClient, OnlyARequestTheServiceHeldIsLostWithItsLink)
{
    // The first row shows a ServiceLinkLost still compares equal to xpcUnavailable when caught as
    // an OstrelError.
    const auto lost = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const ServiceLinkLost&) {
            return true;
        } catch (...) {
            return false;
        }
    };
    struct Row {
        const char* what;
        bool refuse;     // nobody listens
        bool invalidate; // the application gives the client up
        bool lost;
    };
    for (const Row row : {Row{"held when the link ended", false, false, true}, Row{"never reached", true, false, false},
                          Row{"given up by the client", false, true, false}}) {
        FakeService service;
        service.refuse(row.refuse);
        ServiceClient client(service.connector());
        Outcome outcome;
        client.transcribeRecorded("/s/x", "ru", "whisper", true, outcome.completion());
        // With refuse set no call ever arrives, so waiting for one would block.
        if (!row.refuse)
            service.nextCall("transcribeRecorded");
        if (row.invalidate)
            client.invalidate();
        else
            service.end();
        const auto error = outcome.get();
        EXPECT_EQ(asOstrelError(error), OstrelError::xpcUnavailable()) << row.what;
        EXPECT_EQ(lost(error), row.lost) << row.what;
    }
}

TEST(ServiceClient, NextRequestReconnectsAfterTheLinkEnded)
{
    FakeService service;
    ServiceClient client(service.connector());
    auto first = std::async(std::launch::async, [&] { return client.pingSync(); });
    service.push(ServiceWire::reply(idOf(service.nextCall("ping")), std::string("ok")));
    first.get();
    service.end();
    auto second = std::async(std::launch::async, [&] { return client.pingSync(); });
    service.push(ServiceWire::reply(idOf(service.nextCall("ping")), std::string("ok")));
    EXPECT_EQ(second.get(), "ok");
    // The second request opened a new connection after the first link ended.
    EXPECT_EQ(service.connects(), 2);
}

TEST(ServiceClient, UnreachableServiceGivesXpcUnavailableAndCancelAllStillReturns)
{
    FakeService service;
    service.refuse(true);
    ServiceClient client(service.connector());
    // When nothing listens, pingSync throws, an asynchronous request fails with xpcUnavailable,
    // and cancelAllSync still returns.
    EXPECT_THROW(client.pingSync(), OstrelError);
    Outcome outcome;
    client.prewarm("gigaam", outcome.completion());
    EXPECT_EQ(asOstrelError(outcome.get()), OstrelError::xpcUnavailable());
    client.cancelAllSync();
}

TEST(ServiceClient, InvalidateFailsOutstandingAndLaterRequests)
{
    FakeService service;
    ServiceClient client(service.connector());
    Outcome pending;
    client.transcribeRecorded("/s/x", "ru", "whisper", true, pending.completion());
    const Json call = service.nextCall("transcribeRecorded");
    // Invalidation is lasting: later requests fail without connecting, so connects stays 1.
    client.invalidate();
    EXPECT_EQ(asOstrelError(pending.get()), OstrelError::xpcUnavailable());
    service.push(ServiceWire::reply(idOf(call), std::nullopt)); // too late: ignored

    Outcome later;
    client.transcribeStreaming("/s/x", "/m.wav", "en", "whisper", true, {}, later.completion());
    EXPECT_EQ(asOstrelError(later.get()), OstrelError::xpcUnavailable());
    EXPECT_THROW(client.pingSync(), OstrelError);
    client.cancelAllSync(); // returns normally
    EXPECT_EQ(pending.count.load(), 1);
    EXPECT_EQ(service.connects(), 1);
}

TEST(ServiceClient, SegmentsReachOnlyTheirOwnStreamingRequest)
{
    FakeService service;
    ServiceClient client(service.connector());
    std::mutex lock;
    std::vector<std::string> a, b;
    Outcome outcomeA, outcomeB;
    // The segment callbacks run on the callback thread, so the lock guards both vectors against
    // the test thread.
    client.transcribeStreaming("/s/a", "/a.wav", "ru", "whisper", true,
                               [&](const std::string& text, double, double) {
                                   std::lock_guard g(lock);
                                   a.push_back(text);
                               },
                               outcomeA.completion());
    const Json callA = service.nextCall("transcribeStreaming");
    client.transcribeStreaming("/s/b", "/b.wav", "ru", "whisper", true,
                               [&](const std::string& text, double, double) {
                                   std::lock_guard g(lock);
                                   b.push_back(text);
                               },
                               outcomeB.completion());
    const Json callB = service.nextCall("transcribeStreaming");

    service.push(ServiceWire::segment(idOf(callA), "a1", 0, 1));
    service.push(ServiceWire::segment(idOf(callB), "b1", 0, 1));
    service.push(ServiceWire::segment(idOf(callA), "a2", 1, 2));
    service.push(ServiceWire::reply(idOf(callA), std::nullopt));
    // Segments are routed by request id, and a segment after its request's reply is dropped.
    service.push(ServiceWire::segment(idOf(callA), "after reply", 2, 3));
    service.push(ServiceWire::segment(idOf(callB), "b2", 1, 2));
    service.push(ServiceWire::reply(idOf(callB), std::nullopt));
    // Completions run in order after every earlier frame, so once both outcomes are in, every
    // segment has been delivered.
    EXPECT_FALSE(outcomeA.get());
    EXPECT_FALSE(outcomeB.get());
    std::lock_guard g(lock);
    EXPECT_EQ(a, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(b, (std::vector<std::string>{"b1", "b2"}));
}

TEST(ServiceClient, MemoryWaitWithoutHandlerIsDroppedAndHandlerMayReplaceItself)
{
    FakeService service;
    ServiceClient client(service.connector());
    Outcome outcome;
    client.transcribeRecorded("/s/x", "ru", "whisper", true, outcome.completion());
    const Json call = service.nextCall("transcribeRecorded");
    // A report with no handler set is dropped, not kept for a handler set later.
    service.push(ServiceWire::memoryWait(idOf(call), true)); // no handler: nothing happens
    auto ping = std::async(std::launch::async, [&] { return client.pingSync(); });
    service.push(ServiceWire::reply(idOf(service.nextCall("ping")), std::string("ok")));
    ping.get(); // the callback thread has run the first report by now

    std::vector<std::string> seen;
    // A handler may set a new handler from inside itself; the new one takes effect from the next
    // report, so seen records "first:on" then "second:off".
    client.setMemoryWaitHandler([&](bool active) {
        seen.push_back(std::string("first:") + (active ? "on" : "off"));
        client.setMemoryWaitHandler([&](bool active2) { seen.push_back(std::string("second:") + (active2 ? "on" : "off")); });
    });
    service.push(ServiceWire::memoryWait(idOf(call), true));
    service.push(ServiceWire::memoryWait(idOf(call), false));
    service.push(ServiceWire::reply(idOf(call), std::nullopt));
    EXPECT_FALSE(outcome.get());
    EXPECT_EQ(seen, (std::vector<std::string>{"first:on", "second:off"}));
}

// A wait the service reported for a request ends with that request, however
// it ends, and before its completion runs: a service that died (or another
// client's cancel) never sends the wait's end itself.
TEST(ServiceClient, AMemoryWaitEndsWithTheRequestThatWaited)
{
    // Each ending is tried on a fresh service and client, after the service has reported a memory
    // wait for the request.
    enum class End { reply, failureReply, errorFrame, linkEnded, invalidated };
    const std::pair<End, const char*> endings[] = {
        {End::reply, "reply"},
        {End::failureReply, "cancelled reply"},
        {End::errorFrame, "error frame"},
        {End::linkEnded, "link ended"},
        {End::invalidated, "invalidated"},
    };
    for (const auto& [end, name] : endings) {
        SCOPED_TRACE(name);
        FakeService service;
        ServiceClient client(service.connector());
        std::mutex lock;
        std::vector<std::string> seen;
        client.setMemoryWaitHandler([&](bool active) {
            std::lock_guard guard(lock);
            seen.push_back(active ? "wait" : "end");
        });
        std::promise<void> done;
        client.transcribeRecorded("/s/x", "ru", "whisper", true, [&](std::exception_ptr) {
            {
                std::lock_guard guard(lock);
                seen.push_back("completed");
            }
            done.set_value();
        });
        const Json call = service.nextCall("transcribeRecorded");
        service.push(ServiceWire::memoryWait(idOf(call), true));
        switch (end) {
        case End::reply: service.push(ServiceWire::reply(idOf(call), std::nullopt)); break;
        case End::failureReply: service.push(ServiceWire::reply(idOf(call), std::string("transcription.cancelled"))); break;
        case End::errorFrame: service.push(Json{{"t", "error"}, {"id", idOf(call)}, {"message", "bad"}}); break;
        case End::linkEnded: service.end(); break;
        case End::invalidated: client.invalidate(); break;
        }
        // The completion pushes "completed" last, so the expected order proves the wait's end was
        // delivered before it.
        done.get_future().get();
        std::lock_guard guard(lock);
        EXPECT_EQ(seen, (std::vector<std::string>{"wait", "end", "completed"}));
    }
}

// The service's own end of the wait is the only one; a wait reported for a
// request that has ended is dropped, and other requests leave the wait alone.
TEST(ServiceClient, AMemoryWaitEndsOnce)
{
    FakeService service;
    ServiceClient client(service.connector());
    std::mutex lock;
    std::vector<std::string> seen;
    client.setMemoryWaitHandler([&](bool active) {
        std::lock_guard guard(lock);
        seen.push_back(active ? "wait" : "end");
    });
    Outcome waited, other;
    client.transcribeRecorded("/s/x", "ru", "whisper", true, waited.completion());
    const Json call = service.nextCall("transcribeRecorded");
    client.transcribeRecorded("/s/y", "ru", "whisper", true, other.completion());
    const Json otherCall = service.nextCall("transcribeRecorded");
    service.push(ServiceWire::memoryWait(idOf(call), true));
    // Another request's failure leaves the running wait alone.
    service.push(ServiceWire::reply(idOf(otherCall), std::string("engine.unsupported")));
    EXPECT_EQ(asOstrelError(other.get()), OstrelError::engineUnsupported(""));
    service.push(ServiceWire::memoryWait(idOf(call), false));
    service.push(ServiceWire::reply(idOf(call), std::nullopt));
    EXPECT_FALSE(waited.get());
    // This report names a request that has ended, so it is dropped and the handler sees nothing
    // more.
    service.push(ServiceWire::memoryWait(idOf(call), true)); // after its request ended
    auto ping = std::async(std::launch::async, [&] { return client.pingSync(); });
    service.push(ServiceWire::reply(idOf(service.nextCall("ping")), std::string("ok")));
    EXPECT_EQ(ping.get(), "ok"); // the callback thread has run every report by now
    std::lock_guard guard(lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"wait", "end"}));
}

TEST(ServiceClient, ErrorFrameFailsOnlyItsRequest)
{
    FakeService service;
    ServiceClient client(service.connector());
    Outcome bad, good;
    client.transcribeRecorded("relative", "ru", "whisper", true, bad.completion());
    const Json badCall = service.nextCall("transcribeRecorded");
    client.transcribeRecorded("/abs", "ru", "whisper", true, good.completion());
    const Json goodCall = service.nextCall("transcribeRecorded");
    // An error frame fails its own request with ServiceLinkError while the link stays up, so the
    // other request still succeeds.
    service.push(ServiceWire::error(idOf(badCall), "argument 1 must be an absolute path"));
    service.push(ServiceWire::reply(idOf(goodCall), std::nullopt));
    EXPECT_THROW(std::rethrow_exception(bad.get()), ServiceLinkError);
    EXPECT_FALSE(good.get());
}

// Replies, link ends and invalidation race from several threads; every request
// must complete exactly once.
TEST(ServiceClient, EveryRequestCompletesExactlyOnceUnderRaces)
{
    FakeService service;
    // Held by unique_ptr so it can be destroyed before outcomes; those are declared later and
    // would otherwise be destroyed first while completions still point at them.
    auto client = std::make_unique<ServiceClient>(service.connector());
    constexpr int requests = 200;
    std::vector<std::unique_ptr<Outcome>> outcomes;
    for (int i = 0; i < requests; ++i)
        outcomes.push_back(std::make_unique<Outcome>());

    auto allDone = [&] {
        for (auto& o : outcomes)
            if (o->count.load() == 0)
                return false;
        return true;
    };
    // Answers until every outcome has run at least once, ending the link on about one call in ten;
    // seed 7 makes the choices repeatable.
    std::thread answerer([&] {
        std::mt19937 random(7);
        while (!allDone()) {
            // The 20 ms timeout returns an empty optional, so the loop can check allDone again
            // instead of blocking.
            const auto call = service.nextCall("prewarm", 20ms);
            if (!call)
                continue;
            if (random() % 10 == 0)
                service.end();
            else
                service.push(ServiceWire::reply(idOf(*call), std::nullopt));
        }
    });
    for (int i = 0; i < requests; ++i)
        client->prewarm("whisper", outcomes[size_t(i)]->completion());
    answerer.join();
    client.reset(); // invalidates; drains every completion
    for (auto& o : outcomes)
        EXPECT_EQ(o->count.load(), 1);
}

} // namespace

// A service frame with a member of the wrong type ends that link: the request
// on it fails as for a vanished service, nothing throws, the next one reconnects.
TEST(ServiceClient, MalformedServiceFramesEndTheLinkAndFailItsRequests)
{
    // Each frame has one member of the wrong type: a numeric "t", a string "id", a numeric "r", an
    // array "message", a numeric "text", a string "start", or a string "active".
    const std::function<Json(uint64_t)> malformed[] = {
        [](uint64_t id) { return Json{{"t", 5}, {"id", id}}; },
        [](uint64_t id) { return Json{{"t", "reply"}, {"id", std::to_string(id)}, {"r", nullptr}}; },
        [](uint64_t id) { return Json{{"t", "reply"}, {"id", id}, {"r", 5}}; },
        [](uint64_t id) { return Json{{"t", "error"}, {"id", id}, {"message", Json::array()}}; },
        [](uint64_t id) { return Json{{"t", "segment"}, {"id", id}, {"text", 1}, {"start", 0}, {"end", 1}}; },
        [](uint64_t id) { return Json{{"t", "segment"}, {"id", id}, {"text", "a"}, {"start", "0"}, {"end", 1}}; },
        [](uint64_t id) { return Json{{"t", "memoryWait"}, {"id", id}, {"active", "yes"}}; },
    };
    for (const auto& make : malformed) {
        FakeService service;
        ServiceClient client(service.connector());
        Outcome outcome;
        client.transcribeStreaming("/s/x", "/a.wav", "ru", "whisper", false, [](const std::string&, double, double) {},
                                   outcome.completion());
        const Json call = service.nextCall("transcribeStreaming");
        const Json frame = make(idOf(call));
        EXPECT_NO_THROW(service.push(frame));
        EXPECT_EQ(asOstrelError(outcome.get()), OstrelError::xpcUnavailable()) << frame.dump();
        auto ping = std::async(std::launch::async, [&] { return client.pingSync(); });
        service.push(ServiceWire::reply(idOf(service.nextCall("ping")), std::string("ok")));
        EXPECT_EQ(ping.get(), "ok");
        // The ping after the bad frame needed a second connection, so the bad frame ended the
        // first link.
        EXPECT_EQ(service.connects(), 2);
    }
}

TEST(ServiceWire, MembersAreReadOnlyWithTheirType)
{
    // member<T> yields a value only when the JSON type fits T: 7 is no string, -7 and 1.5 are not
    // uint64_t, an integer reads as a double, a number is not a bool, and a non-object frame
    // yields nullopt.
    const Json frame{{"s", "text"}, {"u", 7}, {"n", -7}, {"f", 1.5}, {"b", true}, {"a", {1}}};
    EXPECT_EQ(ServiceWire::member<std::string_view>(frame, "s"), "text");
    EXPECT_EQ(ServiceWire::member<std::string_view>(frame, "u"), std::nullopt);
    EXPECT_EQ(ServiceWire::member<uint64_t>(frame, "u"), 7u);
    EXPECT_EQ(ServiceWire::member<uint64_t>(frame, "n"), std::nullopt);
    EXPECT_EQ(ServiceWire::member<uint64_t>(frame, "f"), std::nullopt);
    EXPECT_EQ(ServiceWire::member<double>(frame, "f"), 1.5);
    EXPECT_EQ(ServiceWire::member<double>(frame, "u"), 7.0);
    EXPECT_EQ(ServiceWire::member<bool>(frame, "b"), true);
    EXPECT_EQ(ServiceWire::member<bool>(frame, "u"), std::nullopt);
    // member<const Json*> gives a pointer for the array member and none for the string member.
    EXPECT_TRUE(ServiceWire::member<const Json*>(frame, "a"));
    EXPECT_FALSE(ServiceWire::member<const Json*>(frame, "s"));
    EXPECT_EQ(ServiceWire::member<std::string>(Json::array(), "s"), std::nullopt);
    // frameType returns the empty string when "t" is not a string.
    EXPECT_EQ(ServiceWire::frameType(Json{{"t", 1}}), "");
}

namespace {

// A death is laid at a request's door only while the service's engine works
// on its audio (between `started` and `finished`) and only when the service's
// process ended without its goodbye. Not in the queue, the memory wait or a
// model load (no `started` yet), not once its files are written (`finished`),
// never after a goodbye, and never for a link the client closed (a frame it
// could not read) or the service closed and outlived (a client that stopped
// reading).
TEST(ServiceClient, ALinkEndBlamesOnlyTheRequestTheServiceDiedWorkingOn)
{
    // Returns nullopt when the error is not a ServiceLinkLost, so the test can tell "not blamed"
    // apart from "wrong kind of error".
    const auto crashed = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const ServiceLinkLost& lost) {
            return std::optional<bool>(lost.crashedRunningIt());
        } catch (...) {
            return std::optional<bool>();
        }
    };
    struct Row {
        const char* what;
        bool started;
        bool finished;
        bool goodbye;
        LinkEnd end;
        bool blamed;
    };
    const Row rows[] = {
        {"died working on it", true, false, false, LinkEnd::peerEnded, true},
        {"died waiting for memory or loading", false, false, false, LinkEnd::peerEnded, false},
        {"died once its files were written", true, true, false, LinkEnd::peerEnded, false},
        {"a clean stop", true, false, true, LinkEnd::peerEnded, false},
        {"the service closed the link and lives", true, false, false, LinkEnd::peerLeft, false},
        {"the client closed the link", true, false, false, LinkEnd::closedHere, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeService service;
        ServiceClient client(service.connector());
        Outcome running, queued;
        client.transcribeRecorded("/s/a", "ru", "whisper", true, running.completion());
        const Json first = service.nextCall("transcribeRecorded");
        client.transcribeRecorded("/s/b", "ru", "whisper", true, queued.completion());
        service.nextCall("transcribeRecorded");
        if (row.started)
            service.push(ServiceWire::started(idOf(first)));
        if (row.finished)
            service.push(ServiceWire::finished(idOf(first)));
        if (row.goodbye)
            service.push(ServiceWire::goodbye());
        // LinkEnd says who ended the link: the service's process dying (peerEnded), the service
        // closing the link while it lives on (peerLeft), or the client closing it (closedHere).
        service.end(row.end);
        EXPECT_EQ(crashed(running.get()), std::optional<bool>(row.blamed));
        // The queued request is never blamed, yet it still fails as a lost link rather than some
        // other error.
        EXPECT_EQ(crashed(queued.get()), std::optional<bool>(false));
    }
}

// A send that fails while the service dies decides nothing: the link's end,
// as its reader reports it, judges the request the service died working on,
// and the call that could not go out is sent once more on a new link.
TEST(ServiceClient, AFailedSendLeavesTheVerdictToTheLinksEnd)
{
    FakeService service;
    ServiceClient client(service.connector());
    Outcome running, next;
    client.transcribeRecorded("/s/a", "ru", "whisper", true, running.completion());
    const Json first = service.nextCall("transcribeRecorded");
    service.push(ServiceWire::started(idOf(first)));
    // From here each send fails, and awaitFailedSends waits until the second request's send has
    // failed before the link ends.
    service.failSends();
    client.transcribeRecorded("/s/b", "ru", "whisper", true, next.completion());
    service.awaitFailedSends(1);
    service.end(LinkEnd::peerEnded);

    try {
        std::rethrow_exception(running.get());
    } catch (const ServiceLinkLost& lost) {
        EXPECT_TRUE(lost.crashedRunningIt());
    } catch (...) {
        ADD_FAILURE() << "not a lost link";
    }
    // patience() bounds the wait, so a call that is never resent fails the assertion instead of
    // hanging the test.
    const auto again = service.nextCall("transcribeRecorded", test::patience());
    ASSERT_TRUE(again) << "the unsent call was not sent again";
    EXPECT_EQ((*again)["a"][0], "/s/b");
    // The unsent call went out again on a second connection and completes normally on its reply.
    EXPECT_EQ(service.connects(), 2);
    service.push(ServiceWire::reply(idOf(*again), std::nullopt));
    EXPECT_EQ(next.get(), nullptr);
}

// The new frames carry an id, so a client of an older version, which ignores
// a frame type it does not know only when it names an id, keeps its link.
TEST(ServiceClient, TheStartedAndGoodbyeFramesAreOnesAnOlderClientIgnores)
{
    for (const Json& frame : {ServiceWire::started(7), ServiceWire::finished(7), ServiceWire::goodbye()}) {
        // Each new frame names both a string type "t" and a numeric "id".
        EXPECT_TRUE(ServiceWire::member<uint64_t>(frame, "id").has_value()) << frame.dump();
        EXPECT_TRUE(ServiceWire::member<std::string_view>(frame, "t").has_value()) << frame.dump();
    }
}

// The service's hello names its process; a hello without one (an older
// service) is still accepted.
TEST(ServiceWire, TheHelloMayNameTheServiceProcess)
{
    // hello(true, 4321) carries the pid, a plain hello carries none, and a string pid is ignored
    // while the hello itself is still accepted.
    EXPECT_EQ(ServiceWire::decodeHello(ServiceWire::hello(true, 4321))->pid, std::optional<uint64_t>(4321));
    EXPECT_EQ(ServiceWire::decodeHello(ServiceWire::hello())->pid, std::nullopt);
    Json wrong = ServiceWire::hello();
    wrong["pid"] = "4321";
    ASSERT_TRUE(ServiceWire::decodeHello(wrong));
    EXPECT_EQ(ServiceWire::decodeHello(wrong)->pid, std::nullopt);
}

} // namespace
