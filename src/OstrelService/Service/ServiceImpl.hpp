// What the service does with each request of a connection: ping and cancelAll
// answer at once; prewarm and the three transcriptions become jobs of the one
// queue, run through the one model holder, and reply when their job ends.
#pragma once

#include "OstrelCore/ServiceLink/OstrelServiceProtocol.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class ModelHolder;
class TranscriptionQueue;

class ServiceImpl : public OstrelServiceProtocol {
public:
    // Both are shared by every connection and must outlive the jobs.
    ServiceImpl(ModelHolder& holder, TranscriptionQueue& queue);

    void transcribeRecorded(std::string sessionPath, std::string language, std::string engine, bool diarize,
                            std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) override;
    void transcribeDropped(std::string sessionPath, std::string sourcePath, std::string language, std::string engine,
                           bool diarize, std::shared_ptr<OstrelProgressSink> sink, ServiceReply reply) override;
    void transcribeStreaming(std::string sessionPath, std::string sourcePath, std::string language,
                             std::string engine, bool diarize, std::shared_ptr<OstrelProgressSink> sink,
                             ServiceReply reply) override;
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

private:
    void transcribeImported(std::string sessionPath, std::string sourcePath, std::string language,
                            std::string engine, bool diarize, std::shared_ptr<OstrelProgressSink> sink,
                            bool streaming, ServiceReply reply);

    ModelHolder& holder_;
    TranscriptionQueue& queue_;
};

} // namespace ostrel
