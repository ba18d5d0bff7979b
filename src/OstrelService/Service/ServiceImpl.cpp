#include "OstrelService/Service/ServiceImpl.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Errors/FailureCodes.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"
#include "OstrelCore/Settings/EngineResolver.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"
#include "OstrelService/Audio/AudioLoadFailure.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Engines/EngineShortage.hpp"
#include "OstrelService/Holder/ModelHolder.hpp"
#include "OstrelService/Queue/TranscriptionQueue.hpp"

#include <filesystem>

namespace ostrel {
namespace {

// Runs a job's work and answers its one reply: none when the work finished,
// else its failure's. A failure is logged with its reason here: it may have
// ended the job before the pipeline logged anything, and the reply keeps only
// the code of an OstrelError (with an unreadable file's reason).
std::optional<std::string> replyOf(const std::string& jobLabel, const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        const auto error = std::current_exception();
        ostrelLog("service: job " + jobLabel + " failed: " + describeException(error));
        return ServiceImpl::replyText(error);
    }
    return std::nullopt;
}

ModelHolder::WaitCallback memoryWaitForwarder(const std::shared_ptr<JobFollowers>& followers)
{
    return [followers](bool waiting) { followers->memoryWait(waiting); };
}

// Tells the application while the engine works on this request's audio, so
// a crash is laid at that session's door only then: not while the job waits
// in the queue or for memory, loads its models, or writes its files.
ModelHolder::WorkCallback workReporter(const std::shared_ptr<JobFollowers>& followers)
{
    return [followers](bool working) { followers->working(working); };
}

// One field of a job key, its length first so no two lists of fields read alike.
void addField(std::string& key, const std::string& field)
{
    key += std::to_string(field.size());
    key += ':';
    key += field;
}

// The folder or file the kernel opens for `path` (OpenedPath.hpp): two
// spellings of one folder are one job, and two folders are never one job
// because their names read alike. A name that cannot be read (relative, with
// no current folder) keeps its spelling, marked so that it meets no other.
std::string keyPath(const std::string& path)
{
    try {
        return openedPath(path).string();
    } catch (const std::system_error&) {
        return "unresolved " + path;
    }
}

// The switches as a job's terms (JobFollowers::Request::terms).
std::string termsOf(const ModelHolder::Switches& switches)
{
    return std::string(switches.redactPII ? "redacted" : "unredacted") + ","
           + (switches.echoCancellation ? "echo-cleaned" : "as-recorded");
}

} // namespace

ServiceImpl::ServiceImpl(ModelHolder& holder, TranscriptionQueue& queue) : holder_(holder), queue_(queue) {}

EngineKind ServiceImpl::validatedEngine(const std::string& engine, const std::string& language)
{
    const auto kind = EngineKinds::fromRawValue(engine);
    if (!kind)
        throw OstrelError::engineUnsupported(engine);
    if (!EngineResolver::supports(*kind, language))
        throw OstrelError::engineUnsupported(engine + " does not transcribe language \"" + language + "\"");
    return *kind;
}

std::string ServiceImpl::replyText(const std::exception_ptr& error)
{
    if (isCancellation(error))
        return "transcription.cancelled";
    try {
        std::rethrow_exception(EngineShortage::readable(error));
    } catch (const OstrelError& e) {
        return e.replyText();
    } catch (const MediaError& e) {
        // The pipeline turns its loaders' failures into OstrelErrors; one
        // that reaches here another way reads the same.
        return AudioLoadFailure::error(e).replyText();
    } catch (...) {
        return describeException(std::current_exception());
    }
}

std::string ServiceImpl::label(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

void ServiceImpl::ping(ServiceReply reply) { reply(std::string("ok")); }

void ServiceImpl::cancelAll(ServiceReply reply)
{
    queue_.cancelAll(); // marks the queue under its lock: never waits for the running job
    reply(std::nullopt);
}

std::string ServiceImpl::jobKey(bool dropped, const std::string& sessionPath, const std::string& sourcePath,
                                const std::string& language, const std::string& engine, bool diarize)
{
    std::string key = dropped ? "dropped;" : "recorded;";
    addField(key, keyPath(sessionPath));
    addField(key, sourcePath.empty() ? sourcePath : keyPath(sourcePath));
    addField(key, language);
    addField(key, engine);
    key += diarize ? "diarized" : "plain";
    return key;
}

std::optional<ServiceImpl::RecordedEnd> ServiceImpl::recordedEnd(const std::string& sessionPath)
{
    using Status = SessionMeta::Transcript::Status;
    SessionMeta meta;
    try {
        meta = SessionMetaFile::read(sessionPath);
    } catch (...) {
        return std::nullopt;
    }
    switch (meta.transcript.status) {
    case Status::pending: return std::nullopt;
    case Status::ready: return RecordedEnd{std::nullopt};
    case Status::failed:
        return RecordedEnd{meta.transcript.error.value_or(std::string(FailureCodes::transcriptionFailed))};
    }
    return std::nullopt;
}

void ServiceImpl::prewarm(std::string engine, ServiceReply reply)
{
    // Jobs hold the holder itself, never this object: a connection's
    // ServiceImpl goes with its link while its jobs still wait or run.
    queue_.enqueue("prewarm", [&holder = holder_, engine, reply](std::stop_token stop) {
        reply(replyOf("prewarm", [&] {
            const auto kind = EngineKinds::fromRawValue(engine);
            if (!kind)
                throw OstrelError::engineUnsupported(engine);
            holder.prewarm(*kind, stop);
        }));
    });
}

void ServiceImpl::transcribe(std::string jobLabel, std::string key, std::string sessionPath,
                             JobFollowers::Request request, Work work)
{
    // What the request would get from a job of its own, had it one: a job
    // that has read other switches cannot answer it.
    request.terms = termsOf(holder_.switchesNow());
    auto followers = std::make_shared<JobFollowers>();
    queue_.enqueue(
        jobLabel, std::move(key), followers, std::move(request),
        [followers, jobLabel, sessionPath, work = std::move(work), &holder = holder_](std::stop_token stop) {
            // Read as the job begins, so a change of them holds from the next
            // job; a request asking other switches from now on is new work.
            const auto switches = holder.switchesNow();
            followers->settle(termsOf(switches));
            // Checked when the job's turn comes, after every job before it:
            // one of them may be the one that ended the session. A request
            // that wants the work whatever the record says runs it.
            if (!followers->unconditional()) {
                if (const auto ended = recordedEnd(sessionPath);
                    ended && followers->endUnlessUnconditional(ended->reply)) {
                    ostrelLog("service: job " + jobLabel + " is not run: the session's transcript has ended since "
                              "it was sent (" + ended->reply.value_or("ready") + ")");
                    return;
                }
            }
            followers->end(replyOf(jobLabel, [&] { work(followers, stop, switches); }));
        });
}

void ServiceImpl::transcribeRecorded(std::string sessionPath, std::string language, std::string engine, bool diarize,
                                     TranscriptionCondition condition, std::shared_ptr<OstrelProgressSink> sink,
                                     ServiceReply reply)
{
    std::string key = jobKey(false, sessionPath, {}, language, engine, diarize);
    transcribe(label(sessionPath), std::move(key), sessionPath, {std::move(sink), std::move(reply), false, condition},
               [=, &holder = holder_](const std::shared_ptr<JobFollowers>& followers, std::stop_token stop,
                                      const ModelHolder::Switches& switches) {
                   const EngineKind kind = validatedEngine(engine, language);
                   holder.transcribeRecorded(sessionPath, language, kind, diarize, memoryWaitForwarder(followers),
                                             stop, workReporter(followers), switches);
               });
}

void ServiceImpl::transcribeDropped(std::string sessionPath, std::string sourcePath, std::string language,
                                    std::string engine, bool diarize, TranscriptionCondition condition,
                                    std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply)
{
    transcribeImported(std::move(sessionPath), std::move(sourcePath), std::move(language), std::move(engine), diarize,
                       condition, std::move(sink), false, std::move(reply));
}

void ServiceImpl::transcribeStreaming(std::string sessionPath, std::string sourcePath, std::string language,
                                      std::string engine, bool diarize, TranscriptionCondition condition,
                                      std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply)
{
    transcribeImported(std::move(sessionPath), std::move(sourcePath), std::move(language), std::move(engine), diarize,
                       condition, std::move(sink), true, std::move(reply));
}

void ServiceImpl::transcribeImported(std::string sessionPath, std::string sourcePath, std::string language,
                                     std::string engine, bool diarize, TranscriptionCondition condition,
                                     std::shared_ptr<OstrelProgressSink> sink, bool streaming, ServiceReply reply)
{
    // A streaming request and a plain one for the same file are one job:
    // only the streaming one's peer takes the segments.
    std::string key = jobKey(true, sessionPath, sourcePath, language, engine, diarize);
    transcribe(label(sourcePath), std::move(key), sessionPath, {std::move(sink), std::move(reply), streaming, condition},
               [=, &holder = holder_](const std::shared_ptr<JobFollowers>& followers, std::stop_token stop,
                                      const ModelHolder::Switches& switches) {
                   const EngineKind kind = validatedEngine(engine, language);
                   holder.transcribeDropped(sessionPath, sourcePath, language, kind, diarize,
                                            [followers](const Segment& segment) { followers->segment(segment); },
                                            memoryWaitForwarder(followers), stop, workReporter(followers), switches);
               });
}

} // namespace ostrel
