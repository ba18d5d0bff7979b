// One transcription job over a session folder: reads meta.json, turns the
// audio into a filtered, merged timeline through the engine interfaces,
// redacts and renders it (outputs(), nothing written), then hands the result
// to a TranscriptWriter for transcript.md.txt, transcript.json and the
// transcript record of meta.json (or the failure record). The model holder
// builds one per job with all its parts; the engines are borrowed from it.
#pragma once

#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelCore/Transcript/FilteredSegment.hpp"
#include "OstrelCore/Transcript/HallucinationFilter.hpp"
#include "OstrelCore/Transcript/TimelineMerge.hpp"
#include "OstrelCore/Transcript/TranscriptTimeline.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"
#include "OstrelService/Engines/DiarizationEngine.hpp"
#include "OstrelService/Engines/TranscriptionEngine.hpp"
#include "OstrelService/Pipeline/PipelineRedactor.hpp"
#include "OstrelService/Pipeline/TranscriptOutputs.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel {

namespace ThreadBudget {
class Sharing;
}
class TranscriptWriter;

class TranscriptionPipeline {
public:
    using StereoLoader = std::function<StereoChannels(const std::filesystem::path&)>;
    using MonoLoader = std::function<std::vector<float>(const std::filesystem::path&)>;

    struct Parts {
        std::shared_ptr<TranscriptionEngine> transcription;
        // The system channel's engine when it can run beside the microphone's
        // (a sibling over the same models); nothing: both use `transcription`.
        std::shared_ptr<TranscriptionEngine> secondTranscription;
        std::shared_ptr<DiarizationEngine> diarization;
        StereoLoader loadStereo;
        MonoLoader loadMono;
        EngineKind engine = EngineKind::whisper;
        bool echoCancellation = true;
        bool redactPII = false;
        // Used when redactPII is set; nothing: patterns and data detectors only.
        std::shared_ptr<PipelineRedactor> redactor;
        // The cores shared out between the transcriptions running at once and
        // the diarizer (ThreadBudget); 0: engines keep their own counts.
        int cores = 0;
        // Told true once every model the job needs is loaded (the engines,
        // the diarizer when it diarizes, the redactor's) and the job begins
        // on the session's audio; false once its transcript is made or its
        // work failed, before its first write. Not told at all when the job
        // ends before (meta.json unreadable, a model that fails to load).
        std::function<void(bool working)> onWorking;
    };

    // Throws std::invalid_argument when an engine or a loader is missing.
    explicit TranscriptionPipeline(Parts parts);

    // The folder's "source.m4a": left microphone, right system audio.
    void transcribeRecorded(const std::filesystem::path& sessionFolder, const std::string& language, bool diarize,
                            std::stop_token stop) const;
    // An imported file, which need not lie in the folder.
    void transcribeDropped(const std::filesystem::path& sessionFolder, const std::filesystem::path& sourceFile,
                           const std::string& language, bool diarize, const SegmentCallback& onSegment,
                           std::stop_token stop) const;

    struct Produced {
        TranscriptTimeline timeline;
        std::vector<FilteredSegment> filtered;
    };
    using Produce = std::function<Produced(const SessionMeta&, std::stop_token)>;

    // The job frame both entry points use: reads meta.json, loads the models
    // the job needs, then produces and writes. Throws what the metadata read
    // throws (nothing written) or what failed later (failure recorded).
    void run(const std::filesystem::path& sessionFolder, const std::string& language, bool diarize,
             const Produce& produce, std::stop_token stop) const;
    // The pure part of a job: the produced timeline filtered, redacted,
    // rendered and summarised, with nothing written.
    TranscriptOutputs outputs(const SessionMeta& meta, Produced produced, bool diarize) const;

    Produced produceRecorded(const SessionMeta& meta, const std::filesystem::path& sessionFolder,
                             const std::string& language, bool diarize, std::stop_token stop) const;
    Produced produceDropped(const std::filesystem::path& sourceFile, const std::string& language, bool diarize,
                            const SegmentCallback& onSegment, std::stop_token stop) const;

    static std::optional<SessionMeta::Transcript::FilteredCounters> counters(const std::vector<FilteredSegment>& filtered);
    static std::vector<FilteredSegment> audit(const std::vector<HallucinationFilter::Drop>& drops,
                                              const std::string& channel);
    // "pipeline: echo coupling 0.123 -> <verdict>" for a measured value.
    static std::string couplingLine(float coupling);
    // The error's text for logs and meta.json: an exception's message without
    // the backtrace some libraries append.
    static std::string errorText(const std::exception_ptr& error);
    // The code recorded in meta.json: OstrelError's reply text (its code, and
    // the reason after it for an unreadable file), the cancellation code for
    // anything that ended a cancelled job, else the text.
    static std::string errorCode(const std::exception_ptr& error, bool cancelled);
    // Records in the writer's meta.json that a job of `engine` ended with
    // `error` (status failed, errorCode's code) and answers the error the
    // job ends with. The one write of a failed or cancelled job, also for a
    // job cancelled before its pipeline ran (queued, waiting for memory).
    static std::exception_ptr recordFailure(TranscriptWriter& writer, EngineKind engine, bool diarize,
                                            const std::exception_ptr& error, bool cancelled);

    static constexpr int64_t sampleRate = 16000;
    static constexpr double coalesceGapSeconds = TimelineMerge::serviceCoalesceGapSeconds;
    static constexpr float silencePeakThreshold = 0.01f;

private:
    // The engines' models, the diarizer's when it diarizes and the
    // redactor's when it redacts a transcript of `language`.
    void loadModels(const std::string& language, bool diarize, std::stop_token stop) const;
    // Each transcription's share of the cores when `transcriptions` run at once (0: no budget).
    int share(int transcriptions, bool diarize) const;
    // The job's live split of the cores between them and the diarizer (none without a budget).
    std::shared_ptr<ThreadBudget::Sharing> sharing(int transcriptions, bool diarize) const;
    // The transcript record's engine fields, shared by success and failure.
    static SessionMeta::Transcript baseRecord(EngineKind engine, bool diarize);

    const Parts parts_;
};

} // namespace ostrel
