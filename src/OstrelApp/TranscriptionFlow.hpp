// The road from a finished session folder to its reported result: the one
// road to the service for every job (recordings, imports, resumed and
// re-transcribed sessions; their arguments made by TranscriptionRequest),
// counting each job into the one batch of the application, reporting its
// progress, end and failure and the service's memory waits to the activity
// model (AppActivity, which owns the batch and derives the status), and, at
// the end of each job, the index and recent-session refresh, the banner, the
// reload of a clean editor and the failure report. Main thread only:
// everything the client reports comes back through the main executor.
//
// Each job counted into the batch carries a TranscriptionJob token. Cancelling
// starts a new generation: the end or progress of a job of an older
// generation counts nothing, and its report reaches the model only while no
// batch is unfinished, so a late "cancelled" reply never ends a newer batch.
// The flow holds every job it counted until its end is recorded: a cancelled
// job the service never recorded (still probed, never sent, never answered)
// is recorded cancelled here, and is never told as a failure.
#pragma once

#include "OstrelApp/AppActivity.hpp"
#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/ResendScheduler.hpp"
#include "OstrelApp/ServiceCrashLedger.hpp"
#include "OstrelCore/Capture/CaptureCallbacks.hpp"
#include "OstrelCore/Concurrency/Liveness.hpp"
#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ostrel {

class AppStrings;
class Executor;
class LibraryIndex;
class ServiceClient;
class SettingsStoring;
struct OstrelSettings;
class TranscriptionMenu;
class TranscriptionNotifier;
struct TranscriptionRequest;

// One job counted into the batch: its folder, the generation it was entered
// in, and a number of its own (two jobs of one folder stay apart).
struct TranscriptionJob {
    std::filesystem::path folder;
    std::uint64_t generation = 0;
    std::uint64_t id = 0;
    bool operator==(const TranscriptionJob&) const = default;
};

// What the end of a job left, as the session worker read it.
struct TranscriptionOutcome {
    // The service ended while it held the job and the session is still
    // pending: the next launch's resumption sends it again.
    bool interrupted = false;
    // The service could not be reached or lost the job without blame
    // (ServiceCrashPolicy: lost without blame), and the session is still
    // pending: it may be sent again in this run (its caller's `recorded` is
    // then owed to the job that sends it).
    bool sendAgain = false;
    // The service died running this session too often
    // (ServiceCrashLedger): a failure with "service.crashed".
    bool stoppedService = false;
    // The user cancelled the job and its link ended without the service's
    // word on it (never reached, or lost): the session, still pending, was
    // recorded cancelled here. Told as a cancel, never sent again.
    bool cancelled = false;
    // The session's, when its meta.json was read; a failure's text says
    // what the session is (FailureText).
    std::optional<SessionKind> kind;
};

// How a job ended, as the flow concluded it.
struct JobOutcome {
    enum class Kind {
        transcribed,
        failed,      // `text` says why, as the banner and the status do
        interrupted, // the service ended while it held the job: the session stays pending
        cancelled,
    };
    Kind kind = Kind::transcribed;
    std::string text;
    bool operator==(const JobOutcome&) const = default;
};

class TranscriptionFlow {
public:
    using Path = std::filesystem::path;
    // Null for success, else the failure (an OstrelError, or anything else).
    using Result = std::exception_ptr;

    struct Dependencies {
        Executor& main;
        // Runs LibraryIndex::rebuild (a thousand sessions take about a second)
        // and reads meta.json for the banner. refreshRecent must read the
        // index on this worker too, so its read follows what the flow queued.
        Executor& worker;
        ServiceClient& client;
        SettingsStoring& settings;
        // Shared with the worker's queued steps, which may run after the flow
        // and its owner are gone.
        std::shared_ptr<LibraryIndex> index;
        TranscriptionMenu& menu;
        TranscriptionNotifier& notifier;
        const AppStrings& strings;
        // The menu's recent sessions (RecentSessionsRefresher::refreshRecent).
        std::function<void()> refreshRecent;
        // A dropped session's audio length in seconds, 0 when unknown. It
        // reads the file: called on sessionWorker, never on the main thread.
        std::function<double(const Path& source)> audioDuration;
        // Reloads the editor open under this key (the folder with links
        // resolved) when it has no unsaved changes; nothing when none is open.
        std::function<void(const Path& editorKey)> reloadCleanEditor;
        // The application's activity model, which outlives the flow; unset
        // (a tool, a test of the flow alone): the flow keeps one of its own
        // that shows its status on `menu`.
        AppActivity* activity = nullptr;
        // How often the service died running each session: the owner gives
        // the file (the application's is Paths::serviceCrashLedger()).
        ServiceCrashLedger crashLedger;
        // One session's reads and writes (unset: worker), apart from the
        // index's rebuilds so that a resent job does not wait for one: the
        // audio probe, and at a job's end the crash verdict, the record of a
        // job cancelled before it was sent and the banner's reads. They are
        // posted before a runTranscription caller's `done` runs, so a write
        // of meta.json the caller posts here from `done` follows them. The
        // client posts a job's end here itself: this executor (the worker
        // when unset) outlives the client's completions, and runs what was
        // posted to it before it goes.
        Executor* sessionWorker = nullptr;
        // A job of this batch left its session pending because the service
        // could not be reached or stopped while it held the job without
        // blame: whether the session waits to be sent again in this run
        // (ResendScheduler::take). Never asked for a job whose caller writes
        // after its end (runTranscription's `recorded`: a re-transcription's
        // roll-back), which must not wait on a service that may never come.
        // Unset: it waits for the next launch.
        std::function<ResendScheduler::Taken(ResendScheduler::Session session)> resendWhenServiceAnswers = nullptr;
        // Told every job's end as it is concluded, on the main executor (a
        // tool that reports each file; the application shows the batch).
        std::function<void(const TranscriptionJob& job, const JobOutcome& outcome)> concluded = {};
    };

    using Done = std::function<void(bool success)>;

    // The executors outlive the work posted to them, everything else in deps
    // outlives the flow; results that reach the main executor after the flow
    // is gone are dropped. What records a job's end (the crash verdict, a
    // cancel's record) is written whether or not the flow still lives.
    explicit TranscriptionFlow(Dependencies deps);
    ~TranscriptionFlow();
    TranscriptionFlow(const TranscriptionFlow&) = delete;
    TranscriptionFlow& operator=(const TranscriptionFlow&) = delete;

    // Set by start-up: a lost connection then reads "helper.needs_reboot".
    bool helperUpdatedThisLaunch = false;

    // Routes the client's memory-wait reports to memoryWaitChanged on the
    // main executor (replaces the client's handler).
    void installMemoryWaitHandler();

    // Capture's report of a finished recording (nothing: discarded). The job
    // is counted at once; the rest runs in a task after this returns: the
    // folder is added to the index (the recent list shows it while it is
    // transcribed) and the job is sent without waiting for the worker. The
    // saved banner says when the recording is incomplete; none shows when
    // the user was told already why the recording ended.
    void sessionFinalized(const std::optional<Path>& folder, SavedRecording saved = SavedRecording::whole);
    // Counts one job into the batch; the token goes back with its progress and end.
    TranscriptionJob enterTranscription(const Path& folder);
    // Transcribes a session whose meta is read already: recorded sessions as
    // such, dropped ones streamed from `source` with progress (its duration
    // probed on sessionWorker first; a job cancelled meanwhile is not sent,
    // ends as "transcription.cancelled" and is recorded so in meta.json by
    // cancelTranscription, as the service records a cancelled job). The job is counted at once. An
    // engine override is used as given. `done` gets true for success; it runs
    // before the job's conclusion (transcriptionFinished only starts its task).
    // `recorded` runs on sessionWorker right after the record of the job's
    // end (the crash verdict, a cancel's record), also when the flow and the
    // caller are gone: for a write of the caller's that must follow that
    // record and never be skipped. It must not throw. A job given one is
    // never left to wait for the service: it ends (and `recorded` runs) when
    // its link fails.
    void runTranscription(const Path& folder, const SessionMeta& meta, const std::string& source,
                          const std::optional<std::string>& engineOverride, Done done = {}, Done recorded = {});
    // An import's session, written and counted (enterTranscription when its
    // folder was chosen): streamed from `source` with the import's own
    // settings; progress over `duration` seconds (none when 0). Cancelled
    // meanwhile, it is not sent: recorded cancelled, as the service records one.
    void transcribeImport(const TranscriptionJob& job, const std::string& source, double duration,
                          const OstrelSettings& settings);
    // A fraction 0..1 of the job done. Dropped for a job no longer in flight,
    // of an older generation, or outside any batch; never goes back per folder.
    void transcriptionProgress(const TranscriptionJob& job, double fraction);
    // Shows the batch again while it is unfinished.
    void refreshBatchStatus();
    // The service's memory wait; the banner when a wait begins during a batch.
    void memoryWaitChanged(bool waiting);
    // Starts the end-of-job task and returns: the crash verdict and the
    // banner's meta.json read on sessionWorker (also once the flow is gone;
    // a job the client ends is settled so without this call), then on the main executor the
    // index rebuild queued on the worker, the recent sessions (read on the
    // worker after that rebuild), banner, editor and concludeTranscription.
    void transcriptionFinished(const TranscriptionJob& job, Result result);
    // A job of this batch whose session may be sent again, and that
    // resendWhenServiceAnswers takes, waits for the service: told at once
    // with the error status and, when it begins the wait, the banner, both
    // promising that Ostrel tries again; the session goes to the scheduler
    // with the job's engine. An interrupted one is no failure: one banner per
    // batch says it resumes at the next launch, and the status goes on as
    // after a cancellation. A job the user cancelled whose link failed ended
    // because of the cancel: told as one.
    void concludeTranscription(const TranscriptionJob& job, Result result, const TranscriptionOutcome& outcome = {});
    // The user cancelled: the batch ends at once, status idle, every job
    // counted is recorded cancelled in meta.json (on sessionWorker; a sent
    // one only while its session is still pending, so a transcript the
    // service finished first stays) and the service is asked to cancel its
    // jobs (they end as "transcription.cancelled"). A sent job whose link
    // fails instead (a service that never answers) ends as a cancel too, and
    // is recorded again at its end if a service marked it pending meanwhile.
    void cancelTranscription();

    // A streamed segment's end as a fraction of the audio, clamped to 0..1;
    // nothing while the duration is unknown (not above 0).
    static std::optional<double> segmentFraction(double end, double duration);
    // "GigaAM v3" for "gigaam", the Whisper model's name for anything else.
    static std::string activeModelText(std::string_view engine);
    // A caller's `recorded` (a write that follows the record of a job's end),
    // on the session worker: nothing it throws leaves that thread.
    static void afterRecord(const Done& recorded, bool success, const Path& folder) noexcept;
    // The code a failure is reported under; "transcription.failed" (and a
    // log line with the reply) for a service reply without a known code;
    // "generic" (and a log line) for anything else that is not an OstrelError.
    static std::string failureCode(const Result& failure, bool helperUpdatedThisLaunch);
    // At the end of a job, on a worker (it reads and writes files): the
    // ServiceCrashPolicy verdict over the job's result, the session's count in
    // `ledger` and its meta.json, applied to both (meta.json under the
    // folder's lock). True when the job is reported as stopping the service.
    static bool settleServiceCrash(const ServiceCrashLedger& ledger, const Result& result, const Path& folder);

    // The batch as the activity model holds it.
    std::int64_t batchTotal() const { return activity_.batch().total; }
    std::int64_t batchDone() const { return activity_.batch().done; }
    bool batchUnfinished() const { return activity_.batchUnfinished(); }
    const std::optional<Path>& activeTranscript() const { return activity_.batch().active; }
    std::int64_t activePercent() const { return activity_.batch().percent; }
    std::optional<AppStatus> statusBeforeMemoryWait() const { return activity_.statusBeforeMemoryWait(); }
    // Moves at each cancel (SessionResender's pass stops when it does).
    std::uint64_t generation() const { return generation_; }
    // Folders with a job entered and not yet concluded, cancelled ones included
    // until their reply arrives.
    std::set<Path> foldersInFlight() const;
    bool jobsInFlight() const { return !inFlight_.empty(); }

private:
    // What the end-of-job task learns on sessionWorker.
    struct JobEnd {
        TranscriptionOutcome outcome;
        std::optional<SessionMeta> meta; // for the banner, after a success
        Path editorKey;
    };
    // Whether the user cancelled a job, read where its end is settled.
    enum class CancelMark {
        live,
        cancelled, // its end records it cancelled unless the service did
        superseded, // cancelled, and a newer job holds its folder: that job records the end
    };
    using Mark = std::shared_ptr<std::atomic<CancelMark>>;
    // A job counted and not yet concluded.
    struct InFlight {
        Path folder;
        std::optional<std::string> engineOverride;
        Mark mark = std::make_shared<std::atomic<CancelMark>>(CancelMark::live);
    };
    // What a job's end needs on the session worker, taken by value so that
    // it does not need the flow: the flow itself is reached only through
    // `life` on the main thread.
    struct EndHop {
        Executor& sessionWorker;
        Executor& main;
        Liveness::Token life;
        TranscriptionFlow* flow;
        ServiceCrashLedger crashLedger;
    };
    bool isCurrent(const TranscriptionJob& job) const { return job.generation == generation_; }
    Executor& sessionWorker() const { return deps_.sessionWorker ? *deps_.sessionWorker : deps_.worker; }
    EndHop endHop();
    // The end of a job, from any thread: on the session worker `first` is
    // posted to the main thread, the job's end is settled (settleJob, also
    // when the flow is gone) and `recorded` runs, then jobSettled runs on
    // the main thread.
    static void settleThenReport(const EndHop& hop, const TranscriptionJob& job, Result result,
                                 std::function<void(TranscriptionFlow&)> first, Done recorded = {},
                                 Mark mark = nullptr);
    // On sessionWorker: what the job's end writes and reads.
    static JobEnd settleJob(const TranscriptionJob& job, const Result& result, const ServiceCrashLedger& crashLedger,
                            const Mark& mark) noexcept;
    // The job's mark (none once it is concluded).
    Mark markOf(const TranscriptionJob& job) const;
    // A job the user cancelled before it went out: never sent, recorded
    // cancelled on sessionWorker (while still pending), then settled as a
    // cancel (`recorded` after the record, `then` on main).
    void endUnsent(const TranscriptionJob& job, std::function<void(TranscriptionFlow&, Result)> then,
                   Done recorded);
    // The end-of-job task's main-thread half, with what the worker read: the
    // index rebuild queued on the worker, then jobRefreshed.
    void jobSettled(const TranscriptionJob& job, Result result, const JobEnd& end);
    void jobRefreshed(const TranscriptionJob& job, Result result, const JobEnd& end);
    // A job's session waits for the service (the scheduler took it): told.
    void waitsForService(const TranscriptionJob& job, ResendScheduler::Cause cause, bool beginsWait);
    // The one place that hands a counted job to the client; its end reaches
    // transcriptionFinished's settling (and `recorded`), then `then`.
    void send(const TranscriptionJob& job, const TranscriptionRequest& request, double duration,
              std::function<void(TranscriptionFlow&, Result)> then, Done recorded = {});
    // The client's completion for a job: settled on the session worker.
    std::function<void(std::exception_ptr)> completion(const TranscriptionJob& job,
                                                       std::function<void(TranscriptionFlow&, Result)> then,
                                                       Done recorded);

    Dependencies deps_;
    // Without a model given: the flow's own, shown on deps_.menu.
    std::unique_ptr<AppActivity> ownActivity_;
    AppActivity& activity_;
    // The batch's interruption banner is up: every job the service held
    // ends at once when it stops, and one banner tells of them all.
    bool interruptionPosted_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t nextJobId_ = 0;
    std::map<std::uint64_t, InFlight> inFlight_;
    // Jobs whose audio is probed: counted, not yet handed to the client;
    // each with its caller's `recorded`.
    std::map<std::uint64_t, Done> unsent_;
    // What the executors and the client run for the flow checks it: nothing
    // reaches a flow that is gone, and a rebuild or read still queued when
    // it goes (at quit, after a run of imports) is skipped.
    Liveness life_;
};

} // namespace ostrel
