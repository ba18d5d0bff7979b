#include "OstrelService/Pipeline/TranscriptionPipeline.hpp"

#include "OstrelAEC/EchoCouplingGate.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Sessions/AppNameMap.hpp"
#include "OstrelCore/Sessions/ChannelLayout.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelSignal/AudioEnergy.hpp"
#include "OstrelCore/Transcript/MarkdownRenderer.hpp"
#include "OstrelCore/Transcript/TimelineMerge.hpp"
#include "OstrelCore/Transcript/TranscriptJSON.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Pipeline/ChildTask.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ostrel {
namespace {

std::string lastComponent(const std::filesystem::path& folder)
{
    auto name = folder.filename();
    if (name.empty())
        name = folder.parent_path().filename();
    return name.string();
}

std::string format3(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(value));
    return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += separator;
        out += p;
    }
    return out;
}

HallucinationFilter::Result filterChannel(const TranscriptionOutput& output, std::span<const float> samples,
                                          EngineKind engine)
{
    return HallucinationFilter::filter(output.segments, samples, TranscriptionPipeline::sampleRate, engine);
}

} // namespace

std::string TranscriptionPipeline::couplingLine(float coupling)
{
    // Only logged: whether echoes are removed depends on the setting alone.
    return "pipeline: echo coupling " + format3(coupling) + " -> "
           + (coupling < EchoCouplingGate::defaultThreshold ? "headphones / far-end silent (no echo)"
                                                            : "speaker (echo present)");
}

std::optional<SessionMeta::Transcript::FilteredCounters>
TranscriptionPipeline::counters(const std::vector<FilteredSegment>& filtered)
{
    if (filtered.empty())
        return std::nullopt;
    SessionMeta::Transcript::FilteredCounters c;
    c.count = int64_t(filtered.size());
    c.doubledClause = 0;
    for (const auto& f : filtered) {
        if (f.reason == "silent_audio")
            ++c.silentAudio;
        else if (f.reason == "attractor_phrase")
            ++c.attractorPhrase;
        else if (f.reason == "periodic_repeat")
            ++c.periodicRepeat;
        else if (f.reason == "doubled_clause")
            ++*c.doubledClause;
    }
    return c;
}

std::vector<FilteredSegment> TranscriptionPipeline::audit(const std::vector<HallucinationFilter::Drop>& drops,
                                                          const std::string& channel)
{
    std::vector<FilteredSegment> out;
    out.reserve(drops.size());
    for (const auto& d : drops)
        out.push_back({d.segment.start, d.segment.end, d.segment.text,
                       std::string(HallucinationFilter::rawValue(d.reason)), channel});
    return out;
}

std::string TranscriptionPipeline::errorText(const std::exception_ptr& error)
{
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown error";
    }
    // libtorch appends "Exception raised from ..." and a frame list.
    for (const char* marker : {"\nException raised from ", "\nframe #0", "\nTraceback (most recent call last)"}) {
        const auto at = text.find(marker);
        if (at != std::string::npos)
            text.erase(at);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string TranscriptionPipeline::errorCode(const std::exception_ptr& error, bool cancelled)
{
    try {
        std::rethrow_exception(error);
    } catch (const OstrelError& e) {
        return e.code();
    } catch (...) {
    }
    if (cancelled)
        return OstrelError::transcriptionCancelled().code();
    return errorText(error);
}

TranscriptionPipeline::Produced TranscriptionPipeline::produceRecorded(const SessionMeta& meta,
                                                                       const std::filesystem::path& sessionFolder,
                                                                       const std::string& language, bool diarize,
                                                                       std::stop_token stop) const
{
    throwIfCancelled(stop);
    const StereoChannels audio = loadStereo(sessionFolder / "source.m4a");
    throwIfCancelled(stop);
    const bool micOnly = ChannelLayout::isMicOnly(meta.audio.channelLayout)
                         || (AudioEnergy::isSilent(audio.system, silencePeakThreshold)
                             && !AudioEnergy::isSilent(audio.mic, silencePeakThreshold));
    Produced produced;
    if (micOnly) {
        ostrelLog("pipeline: mic-only (in-room) - diarizing the microphone track");
        ChildTask<TranscriptionOutput> mic("pipeline-mic", stop, [&](std::stop_token t) {
            return transcription->transcribe(audio.mic, language, t);
        });
        std::vector<DiarizedSpan> spans;
        if (diarize)
            spans = diarization->diarize(audio.mic, stop);
        const TranscriptionOutput out = mic.get();
        const auto f = filterChannel(out, audio.mic, engine);
        produced.timeline =
            TimelineMerge::mergeRecordedMicOnly(f.kept, spans, out.language, coalesceGapSeconds);
        produced.filtered = audit(f.dropped, "mic");
        return produced;
    }

    const float coupling = EchoCouplingGate::peakCorrelation(audio.mic, audio.system, sampleRate, 250, 60);
    ostrelLog(couplingLine(coupling));
    ChildTask<TranscriptionOutput> mic("pipeline-mic", stop, [&](std::stop_token t) {
        return transcription->transcribe(audio.mic, language, t);
    });
    ChildTask<TranscriptionOutput> system("pipeline-system", stop, [&](std::stop_token t) {
        return transcription->transcribe(audio.system, language, t);
    });
    std::vector<DiarizedSpan> spans;
    if (diarize)
        spans = diarization->diarize(audio.system, stop); // an error cancels and joins both children
    const TranscriptionOutput micOut = mic.get();
    const TranscriptionOutput systemOut = system.get();
    const auto micF = filterChannel(micOut, audio.mic, engine);
    const auto systemF = filterChannel(systemOut, audio.system, engine);
    produced.timeline = TimelineMerge::mergeRecorded(micF.kept, systemF.kept, spans, systemOut.language,
                                                     echoCancellation, coalesceGapSeconds);
    produced.filtered = audit(micF.dropped, "mic");
    const auto systemAudit = audit(systemF.dropped, "system");
    produced.filtered.insert(produced.filtered.end(), systemAudit.begin(), systemAudit.end());
    return produced;
}

TranscriptionPipeline::Produced TranscriptionPipeline::produceDropped(const std::filesystem::path& sourceFile,
                                                                      const std::string& language, bool diarize,
                                                                      const SegmentCallback& onSegment,
                                                                      std::stop_token stop) const
{
    ostrelLog("pipeline: decoding " + sourceFile.filename().string());
    throwIfCancelled(stop);
    const std::vector<float> samples = loadMono(sourceFile);
    ostrelLog("pipeline: decoded " + std::to_string(samples.size()) + " samples (~"
              + std::to_string(samples.size() / size_t(sampleRate)) + "s); transcribing");
    throwIfCancelled(stop);
    ChildTask<TranscriptionOutput> task("pipeline-source", stop, [&](std::stop_token t) {
        return transcription->transcribe(samples, language, onSegment, t);
    });
    std::vector<DiarizedSpan> spans;
    if (diarize) {
        ostrelLog("pipeline: diarizing");
        spans = diarization->diarize(samples, stop);
    }
    const TranscriptionOutput out = task.get();
    const auto f = filterChannel(out, samples, engine);
    Produced produced;
    produced.timeline = TimelineMerge::mergeDropped(f.kept, spans, out.language, coalesceGapSeconds);
    ostrelLog("pipeline: transcription+diarization done (" + std::to_string(produced.timeline.turns.size())
              + " turns)");
    produced.filtered = audit(f.dropped, "source");
    return produced;
}

void TranscriptionPipeline::transcribeRecorded(const std::filesystem::path& sessionFolder, const std::string& language,
                                               bool diarize, std::stop_token stop) const
{
    run(sessionFolder, language, diarize,
        [&](const SessionMeta& meta, std::stop_token s) {
            return produceRecorded(meta, sessionFolder, language, diarize, s);
        },
        stop);
}

void TranscriptionPipeline::transcribeDropped(const std::filesystem::path& sessionFolder,
                                              const std::filesystem::path& sourceFile, const std::string& language,
                                              bool diarize, const SegmentCallback& onSegment,
                                              std::stop_token stop) const
{
    run(sessionFolder, language, diarize,
        [&](const SessionMeta&, std::stop_token s) { return produceDropped(sourceFile, language, diarize, onSegment, s); },
        stop);
}

void TranscriptionPipeline::run(const std::filesystem::path& sessionFolder, const std::string& language, bool diarize,
                                const Produce& produce, std::stop_token stop) const
{
    const SessionMeta meta = SessionMetaFile::read(sessionFolder); // a failure leaves the folder untouched
    const std::string folderName = lastComponent(sessionFolder);
    ostrelLog("pipeline: start " + std::string(SessionKinds::rawValue(meta.kind)) + " " + folderName
              + " lang=" + language + " diarize=" + (diarize ? "true" : "false"));

    SessionMeta::Transcript base;
    base.sttEngine = std::string(EngineKinds::rawValue(engine));
    base.sttModel = ModelCatalog::spec(engine).repo;
    if (diarize)
        base.diarizationEngine = "neural";

    try {
        Produced produced = produce(meta, stop);
        TranscriptTimeline timeline = std::move(produced.timeline);
        if (!produced.filtered.empty()) {
            timeline.filteredSegments = produced.filtered;
            std::vector<std::string> items;
            for (const auto& f : produced.filtered)
                items.push_back("[" + f.channel + "] " + f.reason);
            ostrelLog("pipeline: hallucination filter dropped " + std::to_string(produced.filtered.size())
                      + " segment(s): " + joined(items, ", "));
        }
        std::optional<SessionMeta::Transcript::Redaction> redaction;
        if (redactPII) {
            StructuredRedactor fallback;
            PipelineRedactor& r = redactor ? *redactor : fallback;
            auto output = r.redact(timeline);
            timeline = std::move(output.timeline);
            int64_t spans = 0;
            for (const auto& [category, count] : output.info.spans)
                spans += count;
            ostrelLog("pipeline: redaction applied (" + joined(output.info.engines, "+") + ", "
                      + std::to_string(spans) + " span(s))");
            redaction = std::move(output.info);
        }

        std::string title;
        if (auto app = AppNameMap::displayName(meta.source.appBundleID))
            title = *app;
        else
            title = SessionKinds::displayTitle(meta.kind, timeline.language);
        std::optional<std::string> note;
        if (redaction) {
            const bool degraded = std::find(redaction->engines.begin(), redaction->engines.end(), "nltagger-ru")
                                  != redaction->engines.end();
            note = OstrelLocalization::string(degraded ? "transcript.redaction.degraded" : "transcript.redaction.full",
                                              timeline.language);
        }
        const std::string text = MarkdownRenderer::render(timeline, title, meta.createdAt,
                                                          SessionPathBuilder::currentTimeZoneID(), engine, note);
        // Transcripts hold personal data: owner-only, and never half-written.
        FileIO::writeAtomically(sessionFolder / SessionFiles::transcript, text, 0600);
        FileIO::writeAtomically(sessionFolder / "transcript.json", TranscriptJSON::encode(timeline), 0600);

        SessionMeta::Transcript record = base;
        record.status = SessionMeta::Transcript::Status::ready;
        record.completedAt = std::chrono::system_clock::now();
        record.speakersCount = int64_t(timeline.speakerCount());
        record.filtered = counters(produced.filtered);
        record.redaction = redaction;
        // Re-read under the folder lock so fields the application changed
        // meanwhile (viewed, ...) survive.
        SessionMetaFile::update(sessionFolder, [&](SessionMeta& current) {
            current.language = timeline.language;
            if (current.durationSeconds == 0)
                current.durationSeconds = std::llround(timeline.durationSeconds());
            current.transcript = record;
        });
        ostrelLog("pipeline: DONE " + folderName + " -> " + std::string(SessionFiles::transcript) + " ("
                  + std::to_string(timeline.speakerCount()) + " speakers)");
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        const bool cancelled = stop.stop_requested() || isCancellation(error);
        ostrelLog("pipeline: FAILED " + folderName + ": " + errorText(error));
        SessionMeta::Transcript record = base;
        record.status = SessionMeta::Transcript::Status::failed;
        record.error = errorCode(error, cancelled);
        try {
            SessionMetaFile::update(sessionFolder, [&](SessionMeta& current) { current.transcript = record; });
        } catch (const std::exception& e) {
            ostrelLog(std::string("pipeline: failure status not recorded: ") + e.what());
        }
        // A cancelled job answers with the cancellation code, whatever a
        // library made of the stop request.
        if (cancelled && !isCancellation(error) && record.error == OstrelError::transcriptionCancelled().code())
            throw OstrelError::transcriptionCancelled();
        std::rethrow_exception(error);
    }
}

} // namespace ostrel
