/*
 * Runs one transcription job from session folder to written transcript: run() reads meta.json,
 * loads the models, then calls a produce step (a recorded two-channel session or a dropped mono
 * file) that yields a filtered, merged timeline and an audit of dropped segments. outputs() turns
 * that into redacted text, JSON and a success record, and TranscriptWriter writes them. Inside a
 * produce step each transcription runs as a ChildTask while diarization runs on the calling
 * thread, and cores are split through ThreadBudget shares and a live Sharing. Any failure except
 * an exit cut-off is recorded as a failed transcript record before it is rethrown.
 */
#include "OstrelService/Pipeline/TranscriptionPipeline.hpp"

#include "OstrelAEC/EchoCouplingGate.hpp"
#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Logging/StageTimes.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Sessions/AppNameMap.hpp"
#include "OstrelCore/Sessions/ChannelLayout.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Storage/ExitBarrier.hpp"
#include "OstrelCore/Transcript/MarkdownRenderer.hpp"
#include "OstrelCore/Transcript/TimelineMerge.hpp"
#include "OstrelCore/Transcript/TranscriptJSON.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"
#include "OstrelSignal/AudioEnergy.hpp"
#include "OstrelService/Audio/AudioLoadFailure.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Engines/EngineShortage.hpp"
#include "OstrelService/Pipeline/ChildTask.hpp"
#include "OstrelService/Pipeline/TranscriptWriter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace ostrel {
namespace {

// A path ending in a separator has an empty filename, so the parent's name is used: for "/s/abc/"
// the result is "abc".
std::string lastComponent(const std::filesystem::path& folder)
{
    auto name = folder.filename();
    if (name.empty())
        name = folder.parent_path().filename();
    return name.string();
}

// Three decimals for log lines: 0.12345f gives "0.123".
std::string format3(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(value));
    return text;
}

// The separator goes only between parts: {"a", "b"} with ", " gives "a, b", and an empty list
// gives "".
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

// Each channel is filtered against its own samples at the pipeline's sample rate; the result's
// kept segments go to merging and its drops to the audit.
HallucinationFilter::Result filterChannel(const TranscriptionOutput& output, std::span<const float> samples,
                                          EngineKind engine)
{
    return HallucinationFilter::filter(output.segments, samples, TranscriptionPipeline::sampleRate, engine);
}

// A child task's work: one transcription on a thread carrying its share of
// the cores (0: none), following the job's live split when there is one.
// Its cores go back to the split when it ends, however it ends.
auto transcription(TranscriptionEngine& engine, std::span<const float> samples, const std::string& language,
                   const SegmentCallback& onSegment, int share,
                   std::shared_ptr<ThreadBudget::Sharing> sharing = nullptr, int index = 0)
{
    // Engine, language and onSegment are captured by reference and samples as a span, so they must
    // outlive the ChildTask; each caller declares them before the task, whose destructor joins.
    return [&engine, samples, &language, &onSegment, share, sharing = std::move(sharing), index](
               std::stop_token stop) {
        // These thread-locals are set on whichever thread runs the work; when ChildTask runs it
        // inline in get(), it restores the caller's carried budget afterwards.
        ThreadBudget::setShareForThisThread(share);
        ThreadBudget::setSharingForThisThread(sharing, index);
        // The destructor runs on return or on an exception, so the split always learns that this
        // transcription slot is free and can hand its cores on.
        struct Done {
            ThreadBudget::Sharing* sharing;
            int index;
            ~Done()
            {
                if (sharing)
                    sharing->transcriptionDone(index);
            }
        } done{sharing.get(), index};
        StageTimes::Scope timing("transcription (one channel)");
        return engine.transcribe(samples, language, onSegment, std::move(stop));
    };
}

// Empty callback for recorded sessions, at namespace scope because transcription() keeps only a
// reference to it.
const SegmentCallback noSegmentCallback;

// The diarizer's core goes back to the split once it ends.
std::vector<DiarizedSpan> diarized(DiarizationEngine& diarizer, std::span<const float> samples, std::stop_token stop,
                                   ThreadBudget::Sharing* sharing = nullptr)
{
    // Diarization runs on the caller's thread, and this guard returns its core to the split
    // however diarize() ends.
    struct Done {
        ThreadBudget::Sharing* sharing;
        ~Done()
        {
            if (sharing)
                sharing->diarizationDone();
        }
    } done{sharing};
    StageTimes::Scope timing("diarization");
    return diarizer.diarize(samples, std::move(stop));
}

// A loader's failure as the job's error (AudioLoadFailure). Its own text is
// logged here: a code without a payload (memory) keeps no more than the code.
template <class Load>
auto loadAudio(Load&& load) -> decltype(load())
{
    // Only MediaError is turned into AudioLoadFailure; every other exception passes through
    // unchanged.
    try {
        return load();
    } catch (const MediaError& failure) {
        ostrelLog(std::string("pipeline: cannot load the audio: ") + failure.what());
        throw AudioLoadFailure::error(failure);
    }
}

} // namespace

TranscriptionPipeline::TranscriptionPipeline(Parts parts) : parts_(std::move(parts))
{
    // The second engine and the redactor are optional; the two engines and both loaders are
    // required.
    if (!parts_.transcription || !parts_.diarization || !parts_.loadStereo || !parts_.loadMono)
        throw std::invalid_argument("a transcription pipeline needs both engines and both loaders");
}

// Readings below the gate's default threshold log as no echo, all others as speaker echo.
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
    // With no drops the record carries no filtered counters at all.
    if (filtered.empty())
        return std::nullopt;
    SessionMeta::Transcript::FilteredCounters c;
    c.count = int64_t(filtered.size());
    // Set to 0 so the field is present whenever the counters are, even with no doubled clauses.
    c.doubledClause = 0;
    for (const auto& f : filtered) {
        const auto reason = HallucinationFilter::reasonFromRawValue(f.reason);
        // A reason the filter no longer knows still counts: three drops with one unknown give
        // count 3 but only 2 across the reason fields.
        if (!reason)
            continue; // counted in `count` only
        switch (*reason) {
        case HallucinationFilter::Reason::silentAudio: ++c.silentAudio; break;
        case HallucinationFilter::Reason::attractorPhrase: ++c.attractorPhrase; break;
        case HallucinationFilter::Reason::periodicRepeat: ++c.periodicRepeat; break;
        case HallucinationFilter::Reason::doubledClause: ++*c.doubledClause; break;
        }
    }
    return c;
}

// One audit entry per drop, with its times, text, raw reason and the channel label ("mic",
// "system" or "source").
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
    std::string text = describeException(error);
    // libtorch appends "Exception raised from ..." and a frame list.
    for (const char* marker : {"\nException raised from ", "\nframe #0", "\nTraceback (most recent call last)"}) {
        const auto at = text.find(marker);
        if (at != std::string::npos)
            text.erase(at);
    }
    // Then trailing newlines and spaces go, so "oops \n" becomes "oops".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string TranscriptionPipeline::errorCode(const std::exception_ptr& error, bool cancelled)
{
    // An OstrelError keeps its own reply text even when the job was cancelled; only other errors
    // become the cancellation code or the cleaned text.
    try {
        std::rethrow_exception(error);
    } catch (const OstrelError& e) {
        return e.replyText();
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
    // Checked before decoding and again after it, since decoding can be long and cannot be stopped
    // here.
    throwIfCancelled(stop);
    const StereoChannels audio = [&] {
        StageTimes::Scope timing("audio decoding and resampling");
        return loadAudio([&] { return parts_.loadStereo(sessionFolder / "source.m4a"); });
    }();
    throwIfCancelled(stop);
    // Mic-only when the layout says so, or when the system track is silent but the mic is not; two
    // silent tracks take the two-channel path.
    const bool micOnly = ChannelLayout::isMicOnly(meta.audio.channelLayout)
                         || (AudioEnergy::isSilent(audio.system, silencePeakThreshold)
                             && !AudioEnergy::isSilent(audio.mic, silencePeakThreshold));
    Produced produced;
    if (micOnly) {
        ostrelLog("pipeline: mic-only (in-room) - diarizing the microphone track");
        // One transcription runs on its child thread while this thread diarizes the same mic
        // track; get() joins it afterwards.
        const auto sharing = this->sharing(1, diarize);
        ChildTask<TranscriptionOutput> mic("pipeline-mic", stop,
            transcription(*parts_.transcription, audio.mic, language, noSegmentCallback, share(1, diarize), sharing));
        std::vector<DiarizedSpan> spans;
        if (diarize)
            spans = diarized(*parts_.diarization, audio.mic, stop, sharing.get());
        const TranscriptionOutput out = mic.get();
        const auto f = filterChannel(out, audio.mic, parts_.engine);
        produced.timeline =
            TimelineMerge::mergeRecordedMicOnly(f.kept, spans, out.language, coalesceGapSeconds);
        produced.filtered = audit(f.dropped, "mic");
        return produced;
    }

    // The coupling is only logged; whether echoes are removed is set by parts_.echoCancellation.
    const float coupling = [&] {
        StageTimes::Scope timing("echo coupling");
        return EchoCouplingGate::peakCorrelation(audio.mic, audio.system, sampleRate, 250, 60);
    }();
    ostrelLog(couplingLine(coupling));
    // With a sibling engine both channels run at once on half the cores each;
    // with one engine they take turns, each with all of them.
    TranscriptionEngine& systemEngine = parts_.secondTranscription ? *parts_.secondTranscription : *parts_.transcription;
    // Slot index atOnce - 1 puts the system channel in slot 1 beside the mic's slot 0 with two
    // engines, and in the mic's slot 0 with one, so the split sees one transcription at a time.
    const int atOnce = parts_.secondTranscription ? 2 : 1;
    const int each = share(atOnce, diarize);
    // Taking turns, the channels are one transcription at a time to the split.
    const auto sharing = this->sharing(atOnce, diarize);
    ChildTask<TranscriptionOutput> mic("pipeline-mic", stop,
        transcription(*parts_.transcription, audio.mic, language, noSegmentCallback, each, sharing, 0));
    ChildTask<TranscriptionOutput> system("pipeline-system", stop,
        transcription(systemEngine, audio.system, language, noSegmentCallback, each, sharing, atOnce - 1));
    // The system track is diarized on this thread while both channel tasks run.
    std::vector<DiarizedSpan> spans;
    if (diarize) // an error cancels and joins both children
        spans = diarized(*parts_.diarization, audio.system, stop, sharing.get());
    // The mic is awaited first; the system task keeps running meanwhile, so the timing covers
    // whichever finishes later only in part.
    const TranscriptionOutput micOut = [&] {
        StageTimes::Scope timing("waiting for the channels");
        return mic.get();
    }();
    const TranscriptionOutput systemOut = system.get();
    StageTimes::Scope timing("filter and merge");
    const auto micF = filterChannel(micOut, audio.mic, parts_.engine);
    const auto systemF = filterChannel(systemOut, audio.system, parts_.engine);
    // The merged timeline takes the system channel's detected language.
    produced.timeline = TimelineMerge::mergeRecorded(micF.kept, systemF.kept, spans, systemOut.language,
                                                     parts_.echoCancellation, coalesceGapSeconds);
    // Mic drops come first in the audit, then system drops.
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
    const std::vector<float> samples = [&] {
        StageTimes::Scope timing("audio decoding and resampling");
        return loadAudio([&] { return parts_.loadMono(sourceFile); });
    }();
    // Integer division truncates: two and a half seconds of samples logs "~2s".
    ostrelLog("pipeline: decoded " + std::to_string(samples.size()) + " samples (~"
              + std::to_string(samples.size() / size_t(sampleRate)) + "s); transcribing");
    throwIfCancelled(stop);
    const auto sharing = this->sharing(1, diarize);
    // onSegment is passed by reference to the child thread, so segments may be reported live from
    // there while this thread diarizes.
    ChildTask<TranscriptionOutput> task("pipeline-source", stop,
        transcription(*parts_.transcription, samples, language, onSegment, share(1, diarize), sharing));
    std::vector<DiarizedSpan> spans;
    if (diarize) {
        ostrelLog("pipeline: diarizing");
        spans = diarized(*parts_.diarization, samples, stop, sharing.get());
    }
    const TranscriptionOutput out = task.get();
    const auto f = filterChannel(out, samples, parts_.engine);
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
    // The produce step receives the meta that run() read and the same stop token.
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
    // A dropped file's own meta is not needed to produce its timeline.
    run(sessionFolder, language, diarize,
        [&](const SessionMeta&, std::stop_token s) { return produceDropped(sourceFile, language, diarize, onSegment, s); },
        stop);
}

void TranscriptionPipeline::loadModels(const std::string& language, bool diarize, std::stop_token stop) const
{
    // Before the job touches its audio, so that a model that cannot load (or
    // ends the process loading) is never taken for a fault of the session.
    parts_.transcription->load(stop);
    // The second engine is loaded only when present, and the diarizer is prewarmed only when this
    // job diarizes.
    if (parts_.secondTranscription)
        parts_.secondTranscription->load(stop);
    if (diarize)
        parts_.diarization->prewarm(stop);
    // The fallback StructuredRedactor needs no load, so only a configured full redactor is loaded,
    // and only when redaction is on.
    if (parts_.redactPII && parts_.redactor)
        parts_.redactor->load(language);
}

int TranscriptionPipeline::share(int transcriptions, bool diarize) const
{
    // With no core count configured every share is 0, which the transcription thread takes as no
    // share.
    return parts_.cores > 0 ? ThreadBudget::perTranscription(parts_.cores, transcriptions, diarize) : 0;
}

std::shared_ptr<ThreadBudget::Sharing> TranscriptionPipeline::sharing(int transcriptions, bool diarize) const
{
    // No live split without a core count; the Done guards skip a null Sharing.
    return parts_.cores > 0 ? std::make_shared<ThreadBudget::Sharing>(parts_.cores, transcriptions, diarize) : nullptr;
}

// Common to the success and the failure record; diarizationEngine stays unset unless the job
// diarizes.
SessionMeta::Transcript TranscriptionPipeline::baseRecord(EngineKind engine, bool diarize)
{
    SessionMeta::Transcript base;
    base.sttEngine = std::string(EngineKinds::rawValue(engine));
    base.sttModel = ModelCatalog::spec(engine).repo;
    if (diarize)
        base.diarizationEngine = "neural";
    return base;
}

TranscriptOutputs TranscriptionPipeline::outputs(const SessionMeta& meta, Produced produced, bool diarize) const
{
    TranscriptTimeline timeline = std::move(produced.timeline);
    // The drops are stored in the timeline so transcript.json carries them, and logged as
    // "[channel] reason".
    if (!produced.filtered.empty()) {
        timeline.filteredSegments = produced.filtered;
        std::vector<std::string> items;
        for (const auto& f : produced.filtered)
            items.push_back("[" + f.channel + "] " + f.reason);
        ostrelLog("pipeline: hallucination filter dropped " + std::to_string(produced.filtered.size())
                  + " segment(s): " + joined(items, ", "));
    }
    std::optional<SessionMeta::Transcript::Redaction> redaction;
    if (parts_.redactPII) {
        // Used only when redaction is on but no full redactor was given.
        StructuredRedactor fallback;
        PipelineRedactor& r = parts_.redactor ? *parts_.redactor : fallback;
        auto output = r.redact(timeline);
        timeline = std::move(output.timeline);
        // Span counts are summed over categories only for the log line.
        int64_t spans = 0;
        for (const auto& [category, count] : output.info.spans)
            spans += count;
        ostrelLog("pipeline: redaction applied (" + joined(output.info.engines, "+") + ", " + std::to_string(spans)
                  + " span(s))");
        redaction = std::move(output.info);
    }

    std::string title;
    // A known app's display name wins; otherwise the session kind's title in the transcript's
    // language.
    if (auto app = AppNameMap::displayName(meta.source.appId))
        title = *app;
    else
        title = SessionKinds::displayTitle(meta.kind, timeline.language);
    std::optional<std::string> note;
    if (redaction) {
        // The note reads degraded when the engines list contains "nltagger-ru", and full
        // otherwise.
        const bool degraded = std::find(redaction->engines.begin(), redaction->engines.end(), "nltagger-ru")
                              != redaction->engines.end();
        note = OstrelLocalization::string(degraded ? "transcript.redaction.degraded" : "transcript.redaction.full",
                                          timeline.language);
    }

    TranscriptOutputs out;
    out.text = MarkdownRenderer::render(timeline, title, meta.createdAt, SessionPathBuilder::currentTimeZoneID(),
                                        parts_.engine, note);
    out.json = TranscriptJSON::encode(timeline);
    out.record = baseRecord(parts_.engine, diarize);
    out.record.status = SessionMeta::Transcript::Status::ready;
    out.record.speakersCount = int64_t(timeline.speakerCount());
    out.record.filtered = counters(produced.filtered);
    out.record.redaction = std::move(redaction);
    out.language = timeline.language;
    // Rounded to the nearest second: 12.5 s gives 13.
    out.durationSeconds = std::llround(timeline.durationSeconds());
    out.timeline = std::move(timeline);
    return out;
}

void TranscriptionPipeline::run(const std::filesystem::path& sessionFolder, const std::string& language, bool diarize,
                                const Produce& produce, std::stop_token stop) const
{
    TranscriptWriter writer(sessionFolder);
    const SessionMeta meta = writer.readMeta(); // a failure leaves the folder untouched
    // Stage times are per job, cleared before this one's stages run.
    StageTimes::reset();
    const std::string folderName = lastComponent(sessionFolder);
    ostrelLog("pipeline: start " + std::string(SessionKinds::rawValue(meta.kind)) + " " + folderName
              + " lang=" + language + " diarize=" + (diarize ? "true" : "false"));
    // Reports the span of the job's work on the session's audio, from the
    // end of its model loads to the moment its transcript is made or its
    // work failed, however it ends: never over a write, so a death among the
    // writes is no fault of the file.
    struct Working {
        const std::function<void(bool)>& report;
        // Reports true on construction and false on destruction, so each emplace gets exactly one
        // closing report.
        explicit Working(const std::function<void(bool)>& r) : report(r) { report(true); }
        ~Working() { report(false); }
    };
    // Optional so the span starts only after loadModels succeeds and can end before the writes
    // begin.
    std::optional<Working> working;
    try {
        const auto jobStart = std::chrono::steady_clock::now();
        loadModels(language, diarize, stop);
        if (parts_.onWorking)
            working.emplace(parts_.onWorking);
        Produced produced = [&] {
            StageTimes::Scope timing("audio to timeline (all of the above)");
            return produce(meta, stop);
        }();
        const TranscriptOutputs out = [&] {
            StageTimes::Scope timing("post-processing");
            return outputs(meta, std::move(produced), diarize);
        }();
        // Ends the working span before any write, as the comment on Working requires.
        working.reset();
        {
            StageTimes::Scope timing("writes");
            writer.write(out);
        }
        if (StageTimes::enabled()) {
            // Also on stderr, where a benchmark that started the service reads it.
            const std::string line = "pipeline: stage times (job wall "
                + format3(float(std::chrono::duration<double>(std::chrono::steady_clock::now() - jobStart).count()))
                + " s): " + StageTimes::summary();
            ostrelLog(line);
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        ostrelLog("pipeline: DONE " + folderName + " -> " + std::string(SessionFiles::transcript) + " ("
                  + std::to_string(out.timeline.speakerCount()) + " speakers)");
    } catch (const ExitBarrier::GaveUp&) {
        // The service is exiting without waiting for these writes: the folder
        // keeps what they left (pending), for the application to send again.
        ostrelLog("pipeline: CUT OFF " + folderName + ": the service exits before its writes finished");
        // Rethrown without a failure record, so the folder stays pending.
        throw;
    } catch (...) {
        // Ends the span if a produce or output step threw; after an earlier reset this does
        // nothing.
        working.reset();
        const std::exception_ptr error = EngineShortage::readable(std::current_exception());
        // A job counts as cancelled when its token was stopped or the error itself is a
        // cancellation.
        const bool cancelled = stop.stop_requested() || isCancellation(error);
        ostrelLog("pipeline: FAILED " + folderName + ": " + errorText(error));
        std::rethrow_exception(recordFailure(writer, parts_.engine, diarize, error, cancelled));
    }
}

std::exception_ptr TranscriptionPipeline::recordFailure(TranscriptWriter& writer, EngineKind engine, bool diarize,
                                                        const std::exception_ptr& error, bool cancelled)
{
    SessionMeta::Transcript record = baseRecord(engine, diarize);
    record.status = SessionMeta::Transcript::Status::failed;
    record.error = errorCode(error, cancelled);
    writer.recordFailure(record);
    // A cancelled job answers with the cancellation code, whatever a
    // library made of the stop request.
    if (cancelled && !isCancellation(error) && record.error == OstrelError::transcriptionCancelled().code())
        return std::make_exception_ptr(OstrelError::transcriptionCancelled());
    return error;
}

} // namespace ostrel
