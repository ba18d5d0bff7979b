// What the service does with each request of a connection: ping and cancelAll
// answer at once; prewarm and the three transcriptions become jobs of the one
// queue, run through the one model holder, and reply when their job ends. A
// transcription of a session whose same work the queue already holds (sent
// again by a new launch of the application while the job of the one before
// still waits or runs) follows that job: its waits, progress and reply,
// unless the job has replied or runs with other settings than the request
// would get. A job conditional on the session's record runs unless every
// request it answers is so conditional.
#pragma once

#include "OstrelCore/ServiceLink/OstrelServiceProtocol.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelService/Holder/ModelHolder.hpp"
#include "OstrelService/Queue/JobFollowers.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ostrel {

class TranscriptionQueue;

class ServiceImpl : public OstrelServiceProtocol {
public:
    // Both are shared by every connection and must outlive the jobs.
    ServiceImpl(ModelHolder& holder, TranscriptionQueue& queue);

    void transcribeRecorded(std::string sessionPath, std::string language, std::string engine, bool diarize,
                            TranscriptionCondition condition, std::shared_ptr<OstrelProgressSink> sink,
                            ServiceReply reply) override;
    void transcribeDropped(std::string sessionPath, std::string sourcePath, std::string language, std::string engine,
                           bool diarize, TranscriptionCondition condition, std::shared_ptr<OstrelProgressSink> sink,
                           ServiceReply reply) override;
    void transcribeStreaming(std::string sessionPath, std::string sourcePath, std::string language,
                             std::string engine, bool diarize, TranscriptionCondition condition,
                             std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) override;
    void prewarm(std::string engine, ServiceReply reply) override;
    void cancelAll(ServiceReply reply) override;
    void ping(ServiceReply reply) override;

    // The peer's engine name, exactly a raw value, and an engine that
    // supports the language (EngineResolver's rule); else engine.unsupported.
    static EngineKind validatedEngine(const std::string& engine, const std::string& language);
    // The reply text of a job's failure: the cancellation code, an OstrelError's
    // reply text (what meta.json records too; a loader's MediaError read as
    // AudioLoadFailure reads it), or the error's text.
    static std::string replyText(const std::exception_ptr& error);
    // The last path component, trailing separators ignored.
    static std::string label(const std::string& path);
    // What names a transcription job in the queue: the session folder, the
    // audio of a dropped session (both as the kernel opens them), and the work asked
    // (recorded or dropped, language, engine, diarization). Requests of one
    // key write the same files with the same engine: one job serves them all.
    static std::string jobKey(bool dropped, const std::string& sessionPath, const std::string& sourcePath,
                              const std::string& language, const std::string& engine, bool diarize);
    // The reply a session's transcript record gives when it has ended (ready:
    // success; failed: the recorded error); nothing while it is pending or
    // when meta.json cannot be read (the job then runs and says why).
    struct RecordedEnd {
        std::optional<std::string> reply;
    };
    static std::optional<RecordedEnd> recordedEnd(const std::string& sessionPath);

private:
    using Work = std::function<void(const std::shared_ptr<JobFollowers>& followers, std::stop_token stop,
                                    const ModelHolder::Switches& switches)>;
    // Queues the transcription, or has the request follow the job that the
    // queue holds for the same key, when that job takes it.
    void transcribe(std::string jobLabel, std::string key, std::string sessionPath, JobFollowers::Request request,
                    Work work);
    void transcribeImported(std::string sessionPath, std::string sourcePath, std::string language,
                            std::string engine, bool diarize, TranscriptionCondition condition,
                            std::shared_ptr<OstrelProgressSink> sink, bool streaming, ServiceReply reply);

    ModelHolder& holder_;
    TranscriptionQueue& queue_;
};

} // namespace ostrel
