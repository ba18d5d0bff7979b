// Sends sessions that already lie in the library to the service again: once
// per launch the ones whose transcription never ended (resumption), in this
// run the ones that waited for the service (ResendScheduler hands them over
// once the service answers; each keeps the engine its job had and what its
// caller is owed), and one on the user's request, optionally with another
// engine (re-transcription, which puts back an earlier transcript's metadata
// when the new job fails). Called on the main thread; every read and write of
// a session folder runs on the worker and hands its result back through the
// main executor. The jobs go through the transcription flow, reached through
// the functions in Dependencies so tests can complete them on command.
#pragma once

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/ResendScheduler.hpp"
#include "OstrelApp/SessionMetaReader.hpp"
#include "OstrelCore/Concurrency/Liveness.hpp"
#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class Executor;

class SessionResender {
public:
    using Path = std::filesystem::path;
    using Done = std::function<void(bool success)>;

    static constexpr std::string_view problemTitleKey = "alert.reTranscribe.title";
    static constexpr std::string_view busyKey = "alert.reTranscribe.busy";
    static constexpr std::string_view noMetaKey = "alert.reTranscribe.noMeta";
    static constexpr std::string_view noSourceKey = "alert.reTranscribe.noSource";
    // How often a resumption that waits for a library move looks again.
    static constexpr double movePollSeconds = 0.5;

    struct Dependencies {
        Executor& main;
        // The pass's walk over the library, the metadata a re-transcription
        // sends and the failed marks: never the main executor's thread (the
        // coordinator's session worker). A re-transcription's roll-back runs
        // where the flow records the job's end (runTranscription's
        // `recorded`). Both executors must outlive the work posted to them.
        Executor& worker;
        // The library root now (read when a resumption pass begins).
        std::function<Path()> libraryRoot = nullptr;
        // TranscriptionFlow::runTranscription: `done` runs before the job's
        // end is processed, so a job sent from it joins the same batch.
        // `recorded` runs on the worker right after the record of the job's
        // end, also once the resender and the flow are gone.
        std::function<void(const Path& folder, const SessionMeta& meta, const std::string& source,
            const std::optional<std::string>& engineOverride, Done done, Done recorded)>
            runTranscription = nullptr;
        // Folders with a job in flight in this run
        // (TranscriptionFlow::foldersInFlight). A resumption also leaves the
        // sessions that wait for the service to their own pass.
        std::function<std::set<Path>()> foldersInFlight = nullptr;
        // How often the user cancelled the transcription in this run
        // (TranscriptionFlow::generation); unset: never. A pass stops once it
        // moves.
        std::function<std::uint64_t()> cancelCount = nullptr;
        // What the application is doing (AppActivity::status).
        std::function<AppStatus()> activityStatus = nullptr;
        std::function<bool()> consentRecorded = nullptr;
        std::function<bool()> libraryMigrationInFlight = nullptr;
        // Onboarding at its first step, without a model intent.
        std::function<void()> showOnboardingWelcome = nullptr;
        // A modal alert by string keys with one "alert.done" button.
        std::function<void(std::string_view titleKey, std::string_view messageKey)> runAlert = nullptr;
        std::function<void()> refreshRecent = nullptr;
        // The sessions that wait for the service (their owner, which hands
        // them to sendAgain); unset: none wait.
        ResendScheduler* waiting = nullptr;
        // Optional reports for the command line and tests.
        std::function<void(const Path& folder, const std::string& reason)> markedFailed = nullptr;
        std::function<void(const Path& folder)> rolledBack = nullptr;
        // Unset: the meta.json files themselves. Called on the worker.
        SessionMetaReader readMeta = nullptr;
    };

    // What resumption reads from one entry of the library root.
    struct CandidateFacts {
        bool isDirectory = false;
        // Of a meta.json that could be read and decoded; none otherwise.
        std::optional<SessionMeta::Transcript::Status> status;
        // transcript.md.txt, which the service writes first of its files.
        bool hasServiceTranscript = false;
        // The older transcript.md, which the service never writes: the
        // user's own text, perhaps corrected by hand.
        bool hasLegacyTranscript = false;
        // A job of this run holds the folder (an import or a recording).
        bool inFlight = false;
    };
    // Whether resumption sends the session again (or marks it failed when its
    // audio is gone): a pending session that no job of this run holds, unless
    // it holds transcript.md without transcript.md.txt (a new transcript.md.txt
    // would hide the user's text; a transcript.json alone does not count, as
    // the service writes transcript.md.txt first). The service's
    // transcript.md.txt beside a pending meta.json is the leftover of a job
    // cut off before it recorded its result and cannot be trusted to match
    // it, so it makes the session one to send again. Pure, so it may run on
    // any thread.
    static bool isCandidate(const CandidateFacts& facts);
    // isCandidate over a session's meta.json as read (none: unreadable) and
    // its transcript files, with no job of this run holding it: whether the
    // next launch's resumption sends it. On a worker (it looks at files).
    static bool awaitsResumption(const Path& folder, const std::optional<SessionMeta>& meta);
    // Whether a failed re-transcription puts the transcript record it kept
    // back: the folder had a transcript before and has one now, and the job
    // did not leave the session one that resumption sends again (pending
    // beside the service's transcript.md.txt: a job cut off while it replaced
    // the transcripts, whose files may be new), nor failed by the crash verdict,
    // which fails only a pending session. `now`: meta.json's transcript
    // section after the job's end, none when it cannot be read.
    static bool shouldRollBack(bool success, bool hadTranscript, bool hasTranscript,
                               const std::optional<SessionMeta::Transcript>& now, bool hasServiceTranscript);

    explicit SessionResender(Dependencies deps);
    ~SessionResender();
    SessionResender(const SessionResender&) = delete;
    SessionResender& operator=(const SessionResender&) = delete;

    // Starts one pass over the library root's entries and returns at once;
    // during a library move the pass waits for the move to end. A cancel of
    // the transcription (cancel, or cancelCount moves) sends nothing more:
    // the rest are recorded cancelled (see cancel). `finished`
    // (optional) runs when the pass is over. The worker looks for the next
    // session to send while the job before it runs, so that session is sent
    // from inside that job's completion and the pass stays one batch. Passes
    // run one after another: a resend's waits for this one.
    void resumeInterruptedSessions(std::function<void()> finished = nullptr);
    // The service answers again: a pass sends the sessions that waited for
    // it (ResendScheduler's handover `round`) in the order they came, each
    // taken out of the scheduler as it is sent, with the engine its job had
    // and what its caller is owed, while it is still one resumption would
    // send and no job holds it. The ones it does not send go back to the
    // scheduler at the pass's end (passOver).
    void sendAgain(std::uint64_t round, std::vector<Path> folders);
    // "Cancel Transcription": no pass sends anything more. A resumption's
    // sessions not yet sent are recorded cancelled (on the worker, to the end
    // of its listing, without waiting for the job at work), so the next
    // launch does not send them; a resend's are the scheduler's to record.
    // Also when cancelCount moves without this call, at the pass's next step.
    void cancel();
    // The transcript section becomes {failed, reason} (written on the
    // worker); then the recent rows are refreshed. Nothing happens when
    // meta.json cannot be read or changed.
    void markTranscriptFailed(const Path& folder, const std::string& reason);
    // The menu's re-transcribe action. `finished` (optional) runs when the
    // request is over: refused, failed before sending, or its job ended.
    void reTranscribe(
        const Path& folder, std::optional<std::string> engineOverride, std::function<void()> finished = nullptr);
    // The message key of a re-transcription problem, shown as a modal alert.
    void presentReTranscribeProblem(std::string_view messageKey);

    bool resumptionRunning() const;
    // A pass (a resumption's or a resend's), or a re-transcription from its
    // request to the end of its roll-back: each sends (and writes) folders of
    // the root it read, so the library must not move meanwhile.
    bool busy() const { return !passes_.empty() || reTranscriptions_ > 0; }

private:
    struct Pass;
    struct Walk;
    struct Found;
    struct Prepared;
    // Queues a pass; it begins once the passes before it are over.
    void enqueue(std::shared_ptr<Pass> pass);
    // Begins the first queued pass.
    void beginPass();
    // The pass is over: the next queued one begins.
    void passOver(const std::shared_ptr<Pass>& pass);
    // The folders the pass must not send: those with a job of this run, and
    // for a resumption those waiting for the service.
    std::set<Path> heldFolders(const Pass& pass) const;
    // Posts the search for the next session to the worker.
    void search(const std::shared_ptr<Pass>& pass);
    // What a search found, once the job before it has ended.
    void deliver(const std::shared_ptr<Pass>& pass);
    // On the worker: the entries up to the next session to send, or to the
    // end (or until the resender is gone). `inFlight`: the folders with a
    // job of this run when the search began.
    // `cancelled`: every session it would send is recorded cancelled instead,
    // to the end of the listing.
    static Found walkOn(Walk& walk, const SessionMetaReader& readMeta, const std::set<Path>& inFlight,
        const Liveness::Token& owner, bool cancelled);
    // On the worker: a session the user's cancel reached before it was sent,
    // recorded as the service records a cancel (while it is still pending).
    static void recordCancelled(const Path& folder);
    // On the worker: the entry's metadata when it is a session to resume
    // (isCandidate over the facts read, which are kept); nothing otherwise.
    static std::optional<SessionMeta> candidate(const std::filesystem::directory_entry& entry,
        const SessionMetaReader& readMeta, const std::set<Path>& inFlight, CandidateFacts& facts);
    // On the worker: what a re-transcription sends, or the problem's key.
    static Prepared prepareReTranscription(const Path& folder, const SessionMetaReader& readMeta);
    // On the worker: the kept transcript section back in meta.json when
    // shouldRollBack says so over what the folder holds now; false when not
    // or when the write failed (logged).
    static bool restoreTranscript(const Path& folder, const SessionMeta::Transcript& kept, bool success,
        bool hadTranscript, const SessionMetaReader& readMeta);
    void reportMarkedFailed(const Path& folder, const std::string& reason);
    std::uint64_t cancelCount() const;
    void sendReTranscription(const Path& folder, const Prepared& prepared,
        const std::optional<std::string>& engineOverride, std::function<void()> finished);

    Dependencies deps_;
    // The pass that runs first, then the ones waiting for it.
    std::deque<std::shared_ptr<Pass>> passes_;
    int reTranscriptions_ = 0;
    // Posted work checks it on the main thread (and the worker skips what it
    // would read for a resender that is gone).
    Liveness life_;
};

} // namespace ostrel
