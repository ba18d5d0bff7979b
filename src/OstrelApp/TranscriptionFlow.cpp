#include "OstrelApp/TranscriptionFlow.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/FailedTranscript.hpp"
#include "OstrelApp/FailureText.hpp"
#include "OstrelApp/ServiceCrashPolicy.hpp"
#include "OstrelApp/SessionResender.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelApp/TranscriptionMenu.hpp"
#include "OstrelApp/TranscriptionNotifier.hpp"
#include "OstrelApp/TranscriptionRequest.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Errors/FailureCodes.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fs = std::filesystem;

namespace ostrel {

namespace {

constexpr std::string_view missingModelPrefix = "model.missing.";

// The key the editor registry files a window under: links resolved, then
// standardised.
fs::path editorKey(const fs::path& folder)
{
    std::error_code error;
    fs::path key = fs::weakly_canonical(folder, error);
    return error ? folder.lexically_normal() : key;
}

// A worker step on the index: a failure leaves the index as it was (the
// recent list shows whatever it holds) and is logged, never thrown out of
// the worker's thread.
template <class Step>
void onIndex(std::string_view what, Step&& step)
{
    try {
        step();
    } catch (...) {
        ostrelLog("library: " + std::string(what) + " failed: " + describeException(std::current_exception()));
    }
}

// The model the flow reports to: the given one, else one of its own that
// shows on the flow's menu.
std::unique_ptr<AppActivity> ownModel(const TranscriptionFlow::Dependencies& deps)
{
    if (deps.activity)
        return nullptr;
    return std::make_unique<AppActivity>([&menu = deps.menu](const AppStatus& status) { menu.setStatus(status); });
}

// Thrown from a meta.json change that has nothing to write.
struct NoChange {};

// The job's link ended while the service held it (ServiceLinkLost), not a
// service that could not be reached.
bool heldWhenTheServiceEnded(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const ServiceLinkLost&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The link failed the job: the service was never reached, or it ended
// while it held the job (ServiceLinkLost among them).
bool failedOnTheLink(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const OstrelError& error) {
        return error.code() == OstrelError::xpcUnavailable().code();
    } catch (...) {
        return false;
    }
}

} // namespace

void TranscriptionFlow::afterRecord(const Done& recorded, bool success, const Path& folder) noexcept
{
    if (!recorded)
        return;
    try {
        recorded(success);
    } catch (...) {
        ostrelLog("transcription: what follows the end of the job on " + folder.filename().string()
                  + " failed: " + describeException(std::current_exception()));
    }
}

TranscriptionFlow::TranscriptionFlow(Dependencies deps)
    : deps_(std::move(deps))
    , ownActivity_(ownModel(deps_))
    , activity_(deps_.activity ? *deps_.activity : *ownActivity_)
{
}

TranscriptionFlow::~TranscriptionFlow() = default;

std::string TranscriptionFlow::activeModelText(std::string_view engine)
{
    const EngineKind kind = engine == EngineKinds::rawValue(EngineKind::gigaam) ? EngineKind::gigaam
                                                                                 : EngineKind::whisper;
    return std::string(EngineKinds::fullModelDisplayName(kind));
}

std::string TranscriptionFlow::failureCode(const Result& failure, bool helperUpdatedThisLaunch)
{
    std::string code = FailureText::code(failure, "transcription");
    if (helperUpdatedThisLaunch && code == OstrelError::xpcUnavailable().code())
        return "helper.needs_reboot";
    return code;
}

bool TranscriptionFlow::settleServiceCrash(const ServiceCrashLedger& ledger, const Result& result, const Path& folder)
{
    using Policy = ServiceCrashPolicy;
    Policy::Facts facts{.ending = Policy::ending(result)};
    Policy::Verdict verdict = Policy::verdict(facts);
    if (facts.ending == Policy::Ending::crashedRunningIt) {
        facts.crashes = ledger.crashes(folder);
        try {
            // Decided on the meta.json read under the lock, so the status
            // cannot change between the verdict and its write.
            SessionMetaFile::update(
                folder,
                [&](SessionMeta& meta) {
                    facts.pending = meta.transcript.status == SessionMeta::Transcript::Status::pending;
                    verdict = Policy::verdict(facts);
                    if (verdict != Policy::Verdict::markFailed)
                        throw NoChange();
                    meta.transcript = SessionMeta::Transcript{};
                    meta.transcript.status = SessionMeta::Transcript::Status::failed;
                    meta.transcript.error = std::string(FailureCodes::serviceCrashed);
                },
                SessionMetaFile::maxEditBytes);
        } catch (const NoChange&) {
        } catch (...) {
            ostrelLog("library: cannot mark " + folder.filename().string()
                      + " failed: " + describeException(std::current_exception()));
            verdict = Policy::Verdict::addOne; // still pending: resumption meets it again
        }
        ostrelLog("library: the service died while it transcribed " + folder.filename().string() + " ("
                  + std::to_string(std::int64_t(facts.crashes) + 1) + " time(s))");
    }
    switch (verdict) {
    case Policy::Verdict::leave: break;
    case Policy::Verdict::addOne: ledger.recordCrash(folder); break;
    case Policy::Verdict::clear:
    case Policy::Verdict::markFailed:
    case Policy::Verdict::reportStopped: ledger.forget(folder); break;
    }
    return Policy::stopsService(verdict);
}

void TranscriptionFlow::installMemoryWaitHandler()
{
    deps_.client.setMemoryWaitHandler([this, life = life_.token(), &main = deps_.main](bool waiting) {
        main.post(life.guard([this, waiting] { memoryWaitChanged(waiting); }));
    });
}

std::set<TranscriptionFlow::Path> TranscriptionFlow::foldersInFlight() const
{
    std::set<Path> folders;
    for (const auto& [id, job] : inFlight_)
        folders.insert(job.folder);
    return folders;
}

std::function<void(std::exception_ptr)> TranscriptionFlow::completion(
    const TranscriptionJob& job, std::function<void(TranscriptionFlow&, Result)> then, Done recorded)
{
    // Straight from the client's thread to the session worker: the job's
    // record does not wait for (nor depend on) a main thread that may be
    // quitting and a flow that may be gone.
    return [hop = endHop(), job, then = std::move(then), recorded = std::move(recorded),
            mark = markOf(job)](std::exception_ptr result) {
        settleThenReport(
            hop, job, result,
            [then, result](TranscriptionFlow& flow) {
                if (then)
                    then(flow, result);
            },
            recorded, mark);
    };
}

TranscriptionFlow::Mark TranscriptionFlow::markOf(const TranscriptionJob& job) const
{
    const auto it = inFlight_.find(job.id);
    return it == inFlight_.end() ? nullptr : it->second.mark;
}

TranscriptionFlow::EndHop TranscriptionFlow::endHop()
{
    return EndHop{sessionWorker(), deps_.main, life_.token(), this, deps_.crashLedger};
}

void TranscriptionFlow::settleThenReport(const EndHop& hop, const TranscriptionJob& job, Result result,
                                         std::function<void(TranscriptionFlow&)> first, Done recorded, Mark mark)
{
    // Unguarded on the worker: what records the job's end is written even
    // when the flow is gone, and so is the caller's write that follows it.
    // Only the reports to the main thread are dropped then.
    hop.sessionWorker.post([hop, job, result, first = std::move(first), recorded = std::move(recorded),
                            mark = std::move(mark)]() mutable {
        Executor& main = hop.main;
        TranscriptionFlow* flow = hop.flow;
        // Before the settling is known, so a caller's `first` (the next
        // resumed job) comes before this job's conclusion, and whatever it
        // posts here comes after this job's record.
        if (first)
            main.post(hop.life.guard([flow, first = std::move(first)] { first(*flow); }));
        JobEnd end = settleJob(job, result, hop.crashLedger, mark);
        // A caller's write after the job's end (a re-transcription's
        // roll-back) decides now what the session holds: such a job never
        // waits for the service, where a quit would lose the write.
        if (recorded)
            end.outcome.sendAgain = false;
        afterRecord(recorded, !result, job.folder);
        main.post(hop.life.guard([flow, job, result, end = std::move(end)] { flow->jobSettled(job, result, end); }));
    });
}

void TranscriptionFlow::sessionFinalized(const std::optional<Path>& folder, SavedRecording saved)
{
    if (!folder) {
        activity_.recordingDiscarded();
        return;
    }
    const TranscriptionRequest request =
        TranscriptionRequest::make(*folder, SessionKind::recorded, {}, deps_.settings.load());
    const TranscriptionJob job = enterTranscription(*folder);
    deps_.main.post(life_.token().guard([this, job, request, saved] {
        refreshBatchStatus();
        // One folder's meta.json, queued ahead of the recent list's read on
        // the same worker; the full rebuild waits for the reply.
        deps_.worker.post([index = deps_.index, folder = job.folder] {
            onIndex("adding " + folder.string(), [&] { index->addFolder(folder); });
        });
        if (deps_.refreshRecent)
            deps_.refreshRecent();
        // While sessions wait for the service, the banner says the recording
        // waits for it too, never that its transcript is on the way.
        if (saved != SavedRecording::alreadyTold)
            deps_.notifier.postRecordingSaved(saved == SavedRecording::incomplete,
                                              activity_.facts().waitingForService > 0);
        deps_.menu.setActiveModel(activeModelText(request.engine));
        send(job, request, 0, [engine = request.engine](TranscriptionFlow& flow, Result) {
            flow.deps_.menu.setActiveModel(activeModelText(engine));
        });
    }));
}

TranscriptionJob TranscriptionFlow::enterTranscription(const Path& folder)
{
    const TranscriptionJob job{folder, generation_, ++nextJobId_};
    // A cancelled job still waiting for its link leaves the session's end to
    // this one: its late record must not undo what this job does.
    for (auto& [id, held] : inFlight_) {
        auto cancelled = CancelMark::cancelled;
        if (held.folder == folder)
            held.mark->compare_exchange_strong(cancelled, CancelMark::superseded);
    }
    inFlight_.emplace(job.id, InFlight{folder, std::nullopt});
    activity_.jobEntered(folder);
    return job;
}

void TranscriptionFlow::runTranscription(const Path& folder, const SessionMeta& meta, const std::string& source,
                                         const std::optional<std::string>& engineOverride, Done done, Done recorded)
{
    TranscriptionRequest request =
        TranscriptionRequest::make(folder, meta.kind, source, deps_.settings.load(), engineOverride);
    // Read pending (by resumption, or before a resend): a job the service
    // held from before may end it before this request's turn comes.
    if (meta.transcript.status == SessionMeta::Transcript::Status::pending)
        request.condition = TranscriptionCondition::whilePending;
    deps_.menu.setActiveModel(activeModelText(request.engine));
    const TranscriptionJob job = enterTranscription(folder);
    // Sent again after a wait for the service, it keeps the engine chosen.
    inFlight_.at(job.id).engineOverride = engineOverride;
    auto then = [done = std::move(done)](TranscriptionFlow& flow, Result result) {
        flow.deps_.menu.setActiveModel(
            std::string(EngineKinds::fullModelDisplayName(flow.deps_.settings.load().resolvedEngine())));
        if (done)
            done(!result);
    };
    if (!request.streamed || !deps_.audioDuration) {
        send(job, request, 0, std::move(then), std::move(recorded));
        return;
    }
    // The probe reads the audio file: off the main thread.
    unsent_.emplace(job.id, std::move(recorded));
    onWorkerThenMain(
        sessionWorker(), deps_.main, life_.token(),
        [probe = deps_.audioDuration, source]() noexcept {
            try {
                return probe(source);
            } catch (...) {
                ostrelLog("transcription: no duration for " + source + ": "
                          + describeException(std::current_exception()));
                return 0.0;
            }
        },
        [this, job, request, then = std::move(then)](double duration) mutable {
            Done recorded;
            if (const auto it = unsent_.find(job.id); it != unsent_.end()) {
                recorded = std::move(it->second);
                unsent_.erase(it);
            }
            // Cancelled while probed: cancelTranscription has recorded it
            // (and run `recorded` after), as the service never saw this job
            // to do so.
            if (!isCurrent(job)) {
                settleThenReport(endHop(), job, std::make_exception_ptr(OstrelError::transcriptionCancelled()),
                                 [then = std::move(then)](TranscriptionFlow& flow) {
                                     then(flow, std::make_exception_ptr(OstrelError::transcriptionCancelled()));
                                 });
                return;
            }
            send(job, request, duration, std::move(then), std::move(recorded));
        });
}

void TranscriptionFlow::transcribeImport(const TranscriptionJob& job, const std::string& source, double duration,
                                         const OstrelSettings& settings)
{
    send(job, TranscriptionRequest::make(job.folder, SessionKind::dropped, source, settings), duration, {});
}

void TranscriptionFlow::endUnsent(const TranscriptionJob& job, std::function<void(TranscriptionFlow&, Result)> then,
                                  Done recorded)
{
    const auto cancelled = std::make_exception_ptr(OstrelError::transcriptionCancelled());
    // Unguarded, and before the settling on the same worker: a quit keeps it.
    sessionWorker().post([folder = job.folder] {
        FailedTranscript::writeWhilePending(folder, OstrelError::transcriptionCancelled().code());
    });
    settleThenReport(
        endHop(), job, cancelled,
        [then = std::move(then), cancelled](TranscriptionFlow& flow) {
            if (then)
                then(flow, cancelled);
        },
        std::move(recorded));
}

void TranscriptionFlow::send(const TranscriptionJob& job, const TranscriptionRequest& request, double duration,
                             std::function<void(TranscriptionFlow&, Result)> then, Done recorded)
{
    // Cancelled before it went out (a recording's task, an import's file
    // still written): the service never hears of it.
    if (!isCurrent(job)) {
        endUnsent(job, std::move(then), std::move(recorded));
        return;
    }
    auto finish = completion(job, std::move(then), std::move(recorded));
    if (!request.streamed) {
        deps_.client.transcribeRecorded(request.sessionPath, request.language, request.engine, request.diarize,
                                        std::move(finish), request.condition);
        return;
    }
    auto onSegment = [this, life = life_.token(), &main = deps_.main, job, duration](const std::string&, double,
                                                                                        double end) {
        const auto fraction = segmentFraction(end, duration);
        if (!fraction)
            return;
        main.post(life.guard([this, job, fraction = *fraction] { transcriptionProgress(job, fraction); }));
    };
    deps_.client.transcribeStreaming(request.sessionPath, request.sourcePath, request.language, request.engine,
                                     request.diarize, std::move(onSegment), std::move(finish), request.condition);
}

std::optional<double> TranscriptionFlow::segmentFraction(double end, double duration)
{
    if (!(duration > 0))
        return std::nullopt;
    const double fraction = end / duration;
    if (!(fraction >= 0))
        return 0.0;
    return std::min(fraction, 1.0);
}

void TranscriptionFlow::transcriptionProgress(const TranscriptionJob& job, double fraction)
{
    if (!isCurrent(job) || !inFlight_.contains(job.id) || !batchUnfinished())
        return;
    if (!(fraction >= 0))
        fraction = 0;
    fraction = std::min(fraction, 1.0);
    activity_.jobProgress(job.folder, std::lround(fraction * 100));
}

void TranscriptionFlow::refreshBatchStatus() { activity_.refreshBatch(); }

void TranscriptionFlow::memoryWaitChanged(bool waiting)
{
    if (activity_.memoryWaitChanged(waiting))
        deps_.notifier.postMemoryWait();
}

void TranscriptionFlow::transcriptionFinished(const TranscriptionJob& job, Result result)
{
    // On the session worker, where a caller's roll-back of meta.json follows
    // what is written here.
    settleThenReport(endHop(), job, std::move(result), nullptr);
}

void TranscriptionFlow::jobSettled(const TranscriptionJob& job, Result result, const JobEnd& end)
{
    // After the verdict, so the index reads a session the crashes failed as
    // failed; the recent list's read queues behind it.
    deps_.worker.post(
        life_.token().guard([index = deps_.index] { onIndex("index rebuild", [&] { index->rebuild(); }); }));
    jobRefreshed(job, result, end);
}

TranscriptionFlow::JobEnd TranscriptionFlow::settleJob(const TranscriptionJob& job, const Result& result,
                                                       const ServiceCrashLedger& crashLedger, const Mark& mark) noexcept
{
    JobEnd end;
    try {
        end.outcome.stoppedService = settleServiceCrash(crashLedger, result, job.folder);
        // Cancelled, and its link failed: the service never recorded the
        // cancel (it was never reached, or it ended first), so it is recorded
        // here while the session is still pending, as the service records a
        // cancel; the next launch leaves it alone.
        if (mark && mark->load() != CancelMark::live && failedOnTheLink(result)) {
            end.outcome.cancelled = true;
            if (mark->load() == CancelMark::cancelled)
                FailedTranscript::writeWhilePending(job.folder, OstrelError::transcriptionCancelled().code());
        }
        // What the banner, the failure's text and the editor need is read
        // here, off the main thread.
        end.meta = SessionSummary::readMeta(job.folder);
        if (end.meta)
            end.outcome.kind = end.meta->kind;
        if (!result)
            end.editorKey = editorKey(job.folder);
        const bool held = heldWhenTheServiceEnded(result);
        const bool blameless = ServiceCrashPolicy::ending(result) == ServiceCrashPolicy::Ending::lostWithoutBlame;
        if ((held || blameless) && !end.outcome.stoppedService && !end.outcome.cancelled
            && SessionResender::awaitsResumption(job.folder, end.meta)) {
            end.outcome.interrupted = held;
            end.outcome.sendAgain = blameless;
        }
    } catch (...) {
        ostrelLog("transcription: the end of the job on " + job.folder.filename().string()
                  + " was not recorded: " + describeException(std::current_exception()));
    }
    return end;
}

void TranscriptionFlow::jobRefreshed(const TranscriptionJob& job, Result result, const JobEnd& end)
{
    if (deps_.refreshRecent)
        deps_.refreshRecent();
    if (!result) {
        deps_.menu.setMissingModel(std::nullopt);
        const auto info = SessionSummary::sessionInfo(end.meta, deps_.strings);
        deps_.notifier.postTranscriptReady(job.folder, info.kind, info.time, info.duration, info.speakers);
        if (deps_.reloadCleanEditor)
            deps_.reloadCleanEditor(end.editorKey);
    }
    concludeTranscription(job, result, end.outcome);
}

void TranscriptionFlow::concludeTranscription(const TranscriptionJob& job, Result result,
                                              const TranscriptionOutcome& outcome)
{
    // A job of an older generation (or one concluded already) counts nothing
    // and leaves the active transcript alone.
    const auto held = inFlight_.find(job.id);
    const bool current = isCurrent(job) && held != inFlight_.end();
    std::optional<std::string> engineOverride;
    if (held != inFlight_.end()) {
        engineOverride = held->second.engineOverride;
        inFlight_.erase(held);
    }
    if (current)
        activity_.jobEnded(job.folder);

    const auto tellConcluded = [&](const JobOutcome& told) {
        if (deps_.concluded)
            deps_.concluded(job, told);
    };
    const std::string code = !result            ? std::string()
                             : outcome.stoppedService ? std::string(FailureCodes::serviceCrashed)
                                                      : failureCode(result, helperUpdatedThisLaunch);
    const bool linkFailed = code == OstrelError::xpcUnavailable().code();
    // A cancelled job (of an older generation) is never sent again; nor is
    // one whose session the service no longer holds as pending.
    if (linkFailed && outcome.sendAgain && current && deps_.resendWhenServiceAnswers) {
        const auto cause = outcome.interrupted ? ResendScheduler::Cause::stopped : ResendScheduler::Cause::unreachable;
        const auto taken = deps_.resendWhenServiceAnswers({job.folder, cause, engineOverride, nullptr});
        if (taken != ResendScheduler::Taken::refused) {
            // Nothing is told the tools: the job that sends it again concludes it.
            waitsForService(job, cause, taken == ResendScheduler::Taken::beginsWait);
            return;
        }
    }
    // The user cancelled it and its link failed: it ended because of the
    // cancel, whatever the link says (the cancel recorded it).
    const bool endedByCancel = linkFailed && (outcome.cancelled || !isCurrent(job));

    JobOutcome told;
    if (result && endedByCancel) {
        ostrelLog("transcription of " + job.folder.filename().string()
                  + " ended after its cancel: the service never answered it");
        told.kind = JobOutcome::Kind::cancelled;
    } else if (result) {
        if (outcome.interrupted && linkFailed) {
            ostrelLog("transcription of " + job.folder.filename().string()
                      + " interrupted: the service ended; it stays pending for the next launch");
            if (!interruptionPosted_) {
                interruptionPosted_ = true;
                deps_.notifier.postTranscriptInterrupted();
            }
            told.kind = JobOutcome::Kind::interrupted;
        } else if (code != OstrelError::transcriptionCancelled().code()) {
            std::optional<std::string> missingEngine;
            if (code.starts_with(missingModelPrefix))
                missingEngine = code.substr(missingModelPrefix.size());
            const std::string text = FailureText::text(deps_.strings, code, result, outcome.kind);
            tellConcluded({JobOutcome::Kind::failed, text});
            deps_.notifier.postTranscriptError(text, missingEngine);
            deps_.menu.setMissingModel(missingEngine);
            if (!current && batchUnfinished())
                return;
            activity_.jobFailed(text);
            if (!batchUnfinished())
                interruptionPosted_ = false;
            return;
        } else {
            told.kind = JobOutcome::Kind::cancelled;
        }
    }
    tellConcluded(told);

    if (batchUnfinished()) {
        if (current)
            refreshBatchStatus();
        return;
    }
    interruptionPosted_ = false;
    activity_.batchEnded();
}

void TranscriptionFlow::waitsForService(const TranscriptionJob& job, ResendScheduler::Cause cause, bool beginsWait)
{
    ostrelLog("transcription of " + job.folder.filename().string() + " did not reach its end: the service "
              + (cause == ResendScheduler::Cause::stopped ? "stopped" : "could not be reached")
              + "; it is sent again once the service answers");
    // Told as a wait, never as a failure: the banner once a wait begins,
    // saying why and that Ostrel tries again; the status counts the sessions
    // that wait (the scheduler reports them) as soon as the batch leaves
    // room for it.
    if (beginsWait)
        deps_.notifier.postTranscriptWaiting(ResendScheduler::waitText(deps_.strings, cause));
    deps_.menu.setMissingModel(std::nullopt);
    if (batchUnfinished()) {
        refreshBatchStatus();
        return;
    }
    interruptionPosted_ = false;
    activity_.batchEnded();
}

void TranscriptionFlow::cancelTranscription()
{
    // A job still probed never reaches the service, which therefore records
    // nothing: recorded here, as the service records a cancelled job, so the
    // next launch does not send it again. Posted now, unguarded, so a quit
    // before the probe ends keeps it too.
    std::set<std::uint64_t> probed;
    for (auto& [id, recorded] : unsent_) {
        probed.insert(id);
        sessionWorker().post([folder = inFlight_.at(id).folder, recorded = std::move(recorded)] {
            FailedTranscript::write(folder, OstrelError::transcriptionCancelled().code());
            afterRecord(recorded, false, folder);
        });
    }
    unsent_.clear();
    // The others may never reach a service that records the cancel (one
    // that never answers, a link that fails): recorded now while their
    // session is still pending, so the cancel holds whatever follows (a
    // quit, a kill); a service that finished first keeps its transcript.
    // One whose link fails after a service marked it pending again is
    // recorded at its end (settleJob).
    for (auto& [id, held] : inFlight_) {
        auto live = CancelMark::live;
        if (!held.mark->compare_exchange_strong(live, CancelMark::cancelled) || probed.contains(id))
            continue;
        sessionWorker().post([folder = held.folder] {
            FailedTranscript::writeWhilePending(folder, OstrelError::transcriptionCancelled().code());
        });
    }
    interruptionPosted_ = false;
    ++generation_;
    activity_.batchCancelled();
    deps_.main.post(life_.token().guard([&client = deps_.client] { client.cancelAll([] {}); }));
}

} // namespace ostrel
