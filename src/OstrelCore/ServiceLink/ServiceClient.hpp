// The application's side of the link to the service: one long-lived client
// that connects on the first request, reconnects (and so restarts the service)
// after the link breaks, and completes every request exactly once.
#pragma once

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/ServiceLink/LinkTransport.hpp"
#include "OstrelCore/ServiceLink/OstrelServiceProtocol.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel {

// A failure the link reported that has no OstrelError code (a malformed
// request, for instance). Passed to the caller unchanged.
class ServiceLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed job's reply that names no code this build knows: the reply is
// kept as the text (for the log), and the user is told only that the job
// failed, never a cause the reply does not name.
class UnknownServiceFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The link ended while the service held the request: sent, and not answered.
// Its code is still "xpc.unavailable"; the application tells by this type a
// job cut off by the service's end from a service that could not be reached.
// crashedRunningIt: the service's engine was at work on this request's audio
// (after its memory wait and model loads, before its files were written) and
// the service's process ended without its goodbye: it died (a signal, a
// non-zero exit), not one of its clean stops, while running this request.
class ServiceLinkLost : public OstrelError {
public:
    explicit ServiceLinkLost(bool crashedRunningIt = false)
        : OstrelError(OstrelError::xpcUnavailable()), crashedRunningIt_(crashedRunningIt)
    {
    }
    bool crashedRunningIt() const { return crashedRunningIt_; }

private:
    bool crashedRunningIt_;
};

class ServiceClient {
public:
    // Null on success, else the mapped failure (an OstrelError, a
    // ServiceLinkLost among them, an UnknownServiceFailure or a ServiceLinkError).
    using Completion = std::function<void(std::exception_ptr error)>;
    using PingCompletion = std::function<void(std::string reply, std::exception_ptr error)>;
    using SegmentHandler = std::function<void(const std::string& text, double start, double end)>;
    using MemoryWaitHandler = std::function<void(bool active)>;

    // wantsCallbacks false tells the service this client takes no segment or
    // memory-wait callbacks (tests of the service use it).
    explicit ServiceClient(std::shared_ptr<LinkConnector> connector, bool wantsCallbacks = true);
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // Replaces the handler; nothing clears it. Called on the client's callback
    // thread, outside any lock, so it may call setMemoryWaitHandler itself.
    // A wait reported for a request ends (false) just before that request
    // completes, however it ends, when the service did not report the end.
    void setMemoryWaitHandler(MemoryWaitHandler handler);
    // Permanent: outstanding and later requests fail with xpcUnavailable
    // (cancelAll still completes normally).
    void invalidate();

    // Completions, segments and memory waits run in order on one callback
    // thread of the client, never on the caller's.
    void ping(PingCompletion completion);
    void prewarm(const std::string& engine, Completion completion);
    void cancelAll(std::function<void()> completion);
    // `condition`: whilePending for a session sent again because it was read
    // pending; a service that finds it ended since answers with that end.
    void transcribeRecorded(const std::string& sessionPath, const std::string& language, const std::string& engine,
                            bool diarize, Completion completion,
                            TranscriptionCondition condition = TranscriptionCondition::always);
    void transcribeDropped(const std::string& sessionPath, const std::string& sourcePath, const std::string& language,
                           const std::string& engine, bool diarize, Completion completion,
                           TranscriptionCondition condition = TranscriptionCondition::always);
    void transcribeStreaming(const std::string& sessionPath, const std::string& sourcePath,
                             const std::string& language, const std::string& engine, bool diarize,
                             SegmentHandler onSegment, Completion completion,
                             TranscriptionCondition condition = TranscriptionCondition::always);

    // Blocking forms: wait for the outcome and throw the mapped failure.
    std::string pingSync();
    void prewarmSync(const std::string& engine);
    void cancelAllSync();
    void transcribeRecordedSync(const std::string& sessionPath, const std::string& language,
                                const std::string& engine, bool diarize);
    void transcribeDroppedSync(const std::string& sessionPath, const std::string& sourcePath,
                               const std::string& language, const std::string& engine, bool diarize);
    void transcribeStreamingSync(const std::string& sessionPath, const std::string& sourcePath,
                                 const std::string& language, const std::string& engine, bool diarize,
                                 SegmentHandler onSegment);

    // The outcome of a transcription or prewarm reply: null for success, a
    // recognised code as its OstrelError, any other text as UnknownServiceFailure.
    static std::exception_ptr mapReply(const std::optional<std::string>& reply);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace ostrel
