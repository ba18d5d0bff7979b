#include "OstrelService/Service/ServiceImpl.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/EngineResolver.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"
#include "OstrelService/Audio/AudioLoadFailure.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Engines/EngineShortage.hpp"
#include "OstrelService/Holder/ModelHolder.hpp"
#include "OstrelService/Queue/TranscriptionQueue.hpp"

namespace ostrel {
namespace {

// Runs a job's work and sends its one reply. A failure is logged with its
// reason here: it may have ended the job before the pipeline logged anything,
// and the reply keeps only the code of an OstrelError (with an unreadable
// file's reason).
void runAndReply(const std::string& jobLabel, const ServiceReply& reply, const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        const auto error = std::current_exception();
        ostrelLog("service: job " + jobLabel + " failed: " + describeException(error));
        reply(ServiceImpl::replyText(error));
        return;
    }
    reply(std::nullopt);
}

ModelHolder::WaitCallback memoryWaitForwarder(const std::shared_ptr<OstrelProgressSink>& sink)
{
    if (!sink)
        return {};
    return [sink](bool waiting) { sink->memoryWait(waiting); };
}

// Tells the application while the engine works on this request's audio, so
// a crash is laid at that session's door only then: not while the job waits
// in the queue or for memory, loads its models, or writes its files.
ModelHolder::WorkCallback workReporter(const std::shared_ptr<OstrelProgressSink>& sink)
{
    if (!sink)
        return {};
    return [sink](bool working) {
        if (working)
            sink->jobStarted();
        else
            sink->jobFinished();
    };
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

void ServiceImpl::prewarm(std::string engine, ServiceReply reply)
{
    // Jobs hold the holder itself, never this object: a connection's
    // ServiceImpl goes with its link while its jobs still wait or run.
    queue_.enqueue("prewarm", [&holder = holder_, engine, reply](std::stop_token stop) {
        runAndReply("prewarm", reply, [&] {
            const auto kind = EngineKinds::fromRawValue(engine);
            if (!kind)
                throw OstrelError::engineUnsupported(engine);
            holder.prewarm(*kind, stop);
        });
    });
}

void ServiceImpl::transcribeRecorded(std::string sessionPath, std::string language, std::string engine, bool diarize,
                                     std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply)
{
    const std::string jobLabel = label(sessionPath);
    queue_.enqueue(jobLabel, [=, &holder = holder_](std::stop_token stop) {
        runAndReply(jobLabel, reply, [&] {
            const EngineKind kind = validatedEngine(engine, language);
            holder.transcribeRecorded(sessionPath, language, kind, diarize, memoryWaitForwarder(sink), stop,
                                      workReporter(sink));
        });
    });
}

void ServiceImpl::transcribeDropped(std::string sessionPath, std::string sourcePath, std::string language,
                                    std::string engine, bool diarize, std::shared_ptr<OstrelProgressSink> sink,
                                    ServiceReply reply)
{
    transcribeImported(std::move(sessionPath), std::move(sourcePath), std::move(language), std::move(engine), diarize,
                       std::move(sink), false, std::move(reply));
}

void ServiceImpl::transcribeStreaming(std::string sessionPath, std::string sourcePath, std::string language,
                                      std::string engine, bool diarize, std::shared_ptr<OstrelProgressSink> sink,
                                      ServiceReply reply)
{
    transcribeImported(std::move(sessionPath), std::move(sourcePath), std::move(language), std::move(engine), diarize,
                       std::move(sink), true, std::move(reply));
}

void ServiceImpl::transcribeImported(std::string sessionPath, std::string sourcePath, std::string language,
                                     std::string engine, bool diarize, std::shared_ptr<OstrelProgressSink> sink,
                                     bool streaming, ServiceReply reply)
{
    const std::string jobLabel = label(sourcePath);
    SegmentCallback onSegment;
    if (streaming && sink)
        onSegment = [sink](const Segment& s) { sink->segment(s.text, s.start, s.end); };
    queue_.enqueue(jobLabel, [=, &holder = holder_](std::stop_token stop) {
        runAndReply(jobLabel, reply, [&] {
            const EngineKind kind = validatedEngine(engine, language);
            holder.transcribeDropped(sessionPath, sourcePath, language, kind, diarize, onSegment,
                                     memoryWaitForwarder(sink), stop, workReporter(sink));
        });
    });
}

} // namespace ostrel
