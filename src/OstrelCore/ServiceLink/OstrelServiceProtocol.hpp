// The six requests the service answers and the two callbacks the application
// receives while a job runs. Both ends of the link speak these; ServiceWire
// maps them to frames.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// Name of the service: the socket file is named after it.
inline constexpr const char* ostrelServiceName = "com.vendrix.OstrelService";

// A reply: nothing for success, else an error code or a failure text.
using ServiceReply = std::function<void(std::optional<std::string> reply)>;

class OstrelProgressSink;

// Whether a transcription runs for a session whose transcript has ended
// (ready or failed) since its caller read it pending: a session sent again
// for that reason asks `whilePending`, and a job that finds it ended answers
// with that end and writes nothing (another job made it, perhaps edited since).
enum class TranscriptionCondition { always, whilePending };

// The service side of the six requests. Each reply is called at most once.
// `sink` reaches the requesting application for this request only (segments
// and memory waits); it is null when the peer takes no callbacks.
class OstrelServiceProtocol {
public:
    virtual ~OstrelServiceProtocol() = default;
    virtual void transcribeRecorded(std::string sessionPath, std::string language, std::string engine, bool diarize,
                                    TranscriptionCondition condition, std::shared_ptr<OstrelProgressSink> sink,
                                    ServiceReply reply) = 0;
    virtual void transcribeDropped(std::string sessionPath, std::string sourcePath, std::string language,
                                   std::string engine, bool diarize, TranscriptionCondition condition,
                                   std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) = 0;
    virtual void transcribeStreaming(std::string sessionPath, std::string sourcePath, std::string language,
                                     std::string engine, bool diarize, TranscriptionCondition condition,
                                     std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) = 0;
    virtual void prewarm(std::string engine, ServiceReply reply) = 0;
    virtual void cancelAll(ServiceReply reply) = 0;
    virtual void ping(ServiceReply reply) = 0;
};

// The application's callbacks, sent one-way by the service for one request.
// Sending errors are ignored.
class OstrelProgressSink {
public:
    virtual ~OstrelProgressSink() = default;
    virtual void segment(const std::string& text, double start, double end) = 0;
    virtual void memoryWait(bool active) = 0;
    // The engine begins on the request's audio: the job has left the queue,
    // waited for memory and loaded every model it needs. A death of the
    // service from here to jobFinished is laid at this request's door. Returns
    // once the client is told (or cannot be), before the job reads its audio.
    virtual void jobStarted() {}
    // The work on the request's audio has ended (its transcript is made, or
    // it failed); the job's files are written next. Returns once the client
    // is told, before the first write.
    virtual void jobFinished() {}
};

} // namespace ostrel
