#include "OstrelApp/SessionResender.hpp"

#include "OstrelApp/FailedTranscript.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Errors/FailureCodes.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Thrown from a roll-back that finds a newer transcript.
struct NewerTranscript {};

} // namespace

// The listing of one pass, walked lazily on the worker: each search goes on
// from where the one before stopped. One search runs at a time; the main
// thread never touches it.
struct SessionResender::Walk {
    Path root;
    fs::directory_iterator it;
    bool primed = false;
    // A resend's sessions, in order, walked in place of the root's listing.
    std::optional<std::deque<Path>> folders;

    // The next entry, or none at the end (an unreadable root counts as empty).
    std::optional<fs::directory_entry> next()
    {
        std::error_code ec;
        if (folders) {
            if (folders->empty())
                return std::nullopt;
            const Path folder = std::move(folders->front());
            folders->pop_front();
            // One gone since reads as no directory.
            return fs::directory_entry(folder, ec);
        }
        const fs::directory_iterator end;
        if (!primed) {
            primed = true;
            it = fs::directory_iterator(root, ec);
            if (ec)
                it = end;
        } else if (it != end) {
            it.increment(ec);
            if (ec)
                it = end;
        }
        if (it == end)
            return std::nullopt;
        return *it;
    }
};

// What one search found: the sessions without audio it marked failed on the
// way (reported once the job before them has ended), then the next session
// to send, or nothing at the end of the listing.
struct SessionResender::Found {
    struct Session {
        Path folder;
        SessionMeta meta;
        Path source;
        CandidateFacts facts;
    };
    std::vector<Path> markedFailed;
    std::optional<Session> next;
};

// One pass, on the main thread: a resumption's over the library root, or a
// resend's over the sessions that waited for the service.
struct SessionResender::Pass {
    // A resend's sessions; none: the library root's entries.
    std::optional<std::vector<Path>> folders;
    // A resend's handover from the scheduler.
    std::uint64_t round = 0;
    // Made when the pass begins.
    std::shared_ptr<Walk> walk;
    // The search's result while the job before it still runs.
    std::optional<Found> ready;
    bool awaiting = false;
    // The cancel count when the walk began (a resend's: when its sessions
    // were taken): a cancel of the batch stops the pass.
    std::uint64_t cancels = 0;
    // The user cancelled: nothing more is sent, and a resumption's walk goes
    // on to record the sessions it had not sent cancelled.
    bool cancelled = false;
    std::function<void()> finished;
};

// What a re-transcription sends, read on the worker; or the problem's key.
struct SessionResender::Prepared {
    std::optional<std::string_view> problem;
    SessionMeta meta;
    Path source;
    bool hadTranscript = false;
};

SessionResender::SessionResender(Dependencies deps)
    : deps_(std::move(deps))
{
    deps_.readMeta = sessionMetaReaderOr(std::move(deps_.readMeta));
}

SessionResender::~SessionResender() = default;

void SessionResender::resumeInterruptedSessions(std::function<void()> finished)
{
    deps_.main.post(life_.token().guard([this, finished = std::move(finished)]() mutable {
        if (resumptionRunning()) {
            // Once per launch: a second request while a pass runs adds nothing.
            if (finished)
                finished();
            return;
        }
        auto pass = std::make_shared<Pass>();
        pass->finished = std::move(finished);
        enqueue(std::move(pass));
    }));
}

bool SessionResender::resumptionRunning() const
{
    return std::any_of(passes_.begin(), passes_.end(), [](const auto& pass) { return !pass->folders; });
}

void SessionResender::enqueue(std::shared_ptr<Pass> pass)
{
    passes_.push_back(std::move(pass));
    if (passes_.size() == 1)
        beginPass();
}

void SessionResender::beginPass()
{
    // A folder being moved (or its hidden partial copy) must not reach the
    // service, so the pass starts only once the move has ended.
    if (deps_.libraryMigrationInFlight && deps_.libraryMigrationInFlight()) {
        deps_.main.postAfter(delayFromSeconds(movePollSeconds), life_.token().guard([this] { beginPass(); }));
        return;
    }
    const auto& pass = passes_.front();
    pass->walk = std::make_shared<Walk>();
    pass->walk->root = deps_.libraryRoot();
    if (pass->folders)
        pass->walk->folders.emplace(pass->folders->begin(), pass->folders->end());
    else
        pass->cancels = cancelCount();
    search(pass);
}

void SessionResender::passOver(const std::shared_ptr<Pass>& pass)
{
    if (!passes_.empty() && passes_.front() == pass)
        passes_.pop_front();
    if (pass->folders && deps_.waiting)
        deps_.waiting->passOver(pass->round);
    if (pass->finished)
        pass->finished();
    if (!passes_.empty() && !passes_.front()->walk)
        beginPass();
}

void SessionResender::cancel()
{
    for (const auto& pass : passes_)
        pass->cancelled = true;
    if (passes_.empty() || !passes_.front()->walk)
        return;
    // The job at work ends in its own time (the flow records its cancel);
    // the pass does not wait for it to settle the rest.
    const auto& pass = passes_.front();
    pass->awaiting = false;
    if (pass->ready)
        deliver(pass);
}

void SessionResender::sendAgain(std::uint64_t round, std::vector<Path> folders)
{
    auto pass = std::make_shared<Pass>();
    pass->folders = std::move(folders);
    pass->round = round;
    pass->cancels = cancelCount();
    enqueue(std::move(pass));
}

std::set<SessionResender::Path> SessionResender::heldFolders(const Pass& pass) const
{
    std::set<Path> held = deps_.foldersInFlight ? deps_.foldersInFlight() : std::set<Path>{};
    if (!pass.folders && deps_.waiting)
        held.merge(deps_.waiting->folders());
    return held;
}

void SessionResender::search(const std::shared_ptr<Pass>& pass)
{
    std::set<Path> inFlight = heldFolders(*pass);
    onWorkerThenMain(
        deps_.worker, deps_.main, life_.token(),
        [life = life_.token(), readMeta = deps_.readMeta, inFlight = std::move(inFlight), walk = pass->walk,
         cancelled = pass->cancelled]() noexcept {
            Found found;
            try {
                found = walkOn(*walk, readMeta, inFlight, life, cancelled);
            } catch (...) {
                // The pass ends here, as at the end of the listing.
                ostrelLog("library: the resumption stopped walking " + walk->root.string() + ": "
                          + describeException(std::current_exception()));
            }
            return found;
        },
        [this, pass](Found found) {
            pass->ready = std::move(found);
            if (!pass->awaiting)
                deliver(pass);
        });
}

void SessionResender::deliver(const std::shared_ptr<Pass>& pass)
{
    Found found = std::move(*pass->ready);
    pass->ready.reset();
    for (const Path& folder : found.markedFailed)
        reportMarkedFailed(folder, OstrelError::sourceMissing().code());
    if (!found.next) {
        passOver(pass);
        return;
    }
    Found::Session& next = *found.next;
    // A job may have taken the folder since the search began.
    next.facts.inFlight = heldFolders(*pass).contains(next.folder);
    // The user's cancel is the batch's, and the pass's sessions are its
    // jobs: none is sent any more. A resend's sessions the scheduler has
    // recorded cancelled; a resumption records the ones it had not sent, so
    // the next launch does not send what the user cancelled either.
    if (!pass->cancelled && cancelCount() != pass->cancels) {
        pass->cancelled = true;
        ostrelLog("library: the resumption stops: the transcription was cancelled; the sessions it had not "
                  "sent are recorded cancelled");
    }
    if (pass->cancelled) {
        if (pass->folders) {
            passOver(pass);
            return;
        }
        if (isCandidate(next.facts))
            deps_.worker.post([folder = next.folder] { recordCancelled(folder); });
        search(pass);
        return;
    }
    if (!isCandidate(next.facts)) {
        search(pass);
        return;
    }
    // A session that waited for the service goes out with the engine its
    // job had and what its caller is owed; one no longer waiting (the user
    // cancelled) is not sent.
    std::optional<ResendScheduler::Session> waited;
    if (pass->folders) {
        if (deps_.waiting)
            waited = deps_.waiting->release(next.folder);
        if (!waited) {
            search(pass);
            return;
        }
    }
    if (next.facts.hasServiceTranscript)
        ostrelLog("library: " + next.folder.filename().string()
                  + " is pending beside the transcript of a job cut off before its end: sending it again");
    pass->awaiting = true;
    deps_.runTranscription(next.folder, next.meta, next.source.string(),
        waited ? waited->engineOverride : std::nullopt,
        life_.token().guard([this, pass](bool) {
            pass->awaiting = false;
            // Straight on, before the flow processes this job's end: the
            // next job joins the batch. A search still running delivers
            // when it lands.
            if (pass->ready)
                deliver(pass);
        }),
        waited ? std::move(waited->recorded) : nullptr);
    // The next session is looked for while this job runs.
    search(pass);
}

void SessionResender::recordCancelled(const Path& folder)
{
    FailedTranscript::writeWhilePending(folder, OstrelError::transcriptionCancelled().code());
}

SessionResender::Found SessionResender::walkOn(Walk& walk, const SessionMetaReader& readMeta,
    const std::set<Path>& inFlight, const Liveness::Token& owner, bool cancelled)
{
    Found found;
    // A resender that is gone (the application quits) waits for one read at most.
    while (owner.alive()) {
        const auto next = walk.next();
        if (!next)
            return found;
        const fs::directory_entry& entry = *next;
        CandidateFacts facts;
        auto meta = candidate(entry, readMeta, inFlight, facts);
        if (!meta)
            continue;
        const Path folder = entry.path();
        if (cancelled) {
            recordCancelled(folder);
            continue;
        }
        auto source = SessionSummary::sessionSource(folder, meta);
        if (!source) {
            if (FailedTranscript::write(folder, OstrelError::sourceMissing().code()))
                found.markedFailed.push_back(folder);
            continue;
        }
        found.next = Found::Session{folder, std::move(*meta), std::move(*source), facts};
        return found;
    }
    return found;
}

std::uint64_t SessionResender::cancelCount() const { return deps_.cancelCount ? deps_.cancelCount() : 0; }

bool SessionResender::isCandidate(const CandidateFacts& facts)
{
    // An import or recording sent in this run is pending too: never twice.
    return facts.isDirectory && facts.status == SessionMeta::Transcript::Status::pending && !facts.inFlight
           && (facts.hasServiceTranscript || !facts.hasLegacyTranscript);
}

bool SessionResender::awaitsResumption(const Path& folder, const std::optional<SessionMeta>& meta)
{
    return meta
           && isCandidate({.isDirectory = true,
               .status = meta->transcript.status,
               .hasServiceTranscript = SessionFiles::hasServiceTranscript(folder),
               .hasLegacyTranscript = SessionFiles::hasLegacyTranscript(folder),
               .inFlight = false});
}

bool SessionResender::shouldRollBack(bool success, bool hadTranscript, bool hasTranscript,
                                     const std::optional<SessionMeta::Transcript>& now, bool hasServiceTranscript)
{
    using Status = SessionMeta::Transcript::Status;
    if (success || !hadTranscript || !hasTranscript)
        return false;
    if (!now)
        return true; // meta.json too big to look at: as before
    // With a transcript there, resumption's rule comes down to the service's transcript.md.txt.
    const bool sentAgain = now->status == Status::pending && hasServiceTranscript;
    const bool crashVerdict = now->status == Status::failed && now->error == FailureCodes::serviceCrashed;
    return !sentAgain && !crashVerdict;
}

std::optional<SessionMeta> SessionResender::candidate(
    const fs::directory_entry& entry, const SessionMetaReader& readMeta, const std::set<Path>& inFlight, CandidateFacts& facts)
{
    std::error_code ec;
    const auto status = entry.symlink_status(ec);
    if (ec || !fs::is_directory(status))
        return std::nullopt;
    const Path& folder = entry.path();
    auto meta = SessionSummary::decodeMeta(readMeta(folder, SessionMetaFile::maxBytes));
    facts.isDirectory = true;
    if (meta)
        facts.status = meta->transcript.status;
    if (facts.status == SessionMeta::Transcript::Status::pending) { // the rest matters only then
        facts.hasServiceTranscript = SessionFiles::hasServiceTranscript(folder);
        facts.hasLegacyTranscript = SessionFiles::hasLegacyTranscript(folder);
        // As the main thread saw it when the search began; looked at again when the session is sent.
        facts.inFlight = inFlight.contains(folder);
    }
    if (!isCandidate(facts))
        return std::nullopt;
    return meta;
}

void SessionResender::markTranscriptFailed(const Path& folder, const std::string& reason)
{
    onWorkerThenMain(
        deps_.worker, deps_.main, life_.token(),
        [folder, reason]() noexcept { return FailedTranscript::write(folder, reason); },
        [this, folder, reason](bool written) {
            if (written)
                reportMarkedFailed(folder, reason);
        });
}

void SessionResender::reportMarkedFailed(const Path& folder, const std::string& reason)
{
    if (deps_.markedFailed)
        deps_.markedFailed(folder, reason);
    deps_.main.post(life_.token().guard([this] {
        if (deps_.refreshRecent)
            deps_.refreshRecent();
    }));
}

void SessionResender::reTranscribe(
    const Path& folder, std::optional<std::string> engineOverride, std::function<void()> finished)
{
    const auto finish = [&] {
        if (finished)
            finished();
    };
    if (!deps_.consentRecorded || !deps_.consentRecorded()) {
        if (deps_.showOnboardingWelcome)
            deps_.showOnboardingWelcome();
        finish();
        return;
    }
    const auto status = deps_.activityStatus ? deps_.activityStatus().kind : AppStatus::Case::idle;
    const bool moving = deps_.libraryMigrationInFlight && deps_.libraryMigrationInFlight();
    if ((status != AppStatus::Case::idle && status != AppStatus::Case::error) || moving) {
        presentReTranscribeProblem(busyKey);
        finish();
        return;
    }
    // Until its job has ended (and its roll-back is written), the library
    // may not move: the request reads and sends a folder of this root.
    ++reTranscriptions_;
    auto over = [this, finished = std::move(finished)] {
        --reTranscriptions_;
        if (finished)
            finished();
    };
    onWorkerThenMain(
        deps_.worker, deps_.main, life_.token(),
        [readMeta = deps_.readMeta, folder]() noexcept {
            Prepared prepared;
            try {
                prepared = prepareReTranscription(folder, readMeta);
            } catch (...) {
                ostrelLog("library: cannot read " + folder.string() + " to transcribe it again: "
                          + describeException(std::current_exception()));
                prepared.problem = noMetaKey;
            }
            return prepared;
        },
        [this, folder, engineOverride = std::move(engineOverride), over = std::move(over)](const Prepared& prepared) {
            sendReTranscription(folder, prepared, engineOverride, over);
        });
}

SessionResender::Prepared SessionResender::prepareReTranscription(const Path& folder, const SessionMetaReader& readMeta)
{
    Prepared prepared;
    const auto meta = SessionSummary::decodeMeta(readMeta(folder, SessionMetaFile::maxEditBytes));
    if (!meta) {
        prepared.problem = noMetaKey;
        return prepared;
    }
    const auto source = SessionSummary::sessionSource(folder, meta);
    if (!source) {
        prepared.problem = noSourceKey;
        return prepared;
    }
    prepared.meta = *meta;
    prepared.source = *source;
    prepared.hadTranscript = SessionFiles::existingTranscript(folder).has_value();
    return prepared;
}

void SessionResender::sendReTranscription(const Path& folder, const Prepared& prepared,
    const std::optional<std::string>& engineOverride, std::function<void()> finished)
{
    if (prepared.problem) {
        presentReTranscribeProblem(*prepared.problem);
        if (finished)
            finished();
        return;
    }
    // Whether the job left a transcript hidden is read on the flow's worker
    // right after what the flow wrote there at the job's end (the crash
    // verdict, a cancel's record): the roll-back comes last. It records what
    // happened, so it is written also once the resender is gone (a cancel,
    // then quit); only its report is dropped then.
    deps_.runTranscription(folder, prepared.meta, prepared.source.string(), engineOverride, nullptr,
        [this, &main = deps_.main, life = life_.token(), readMeta = deps_.readMeta, folder,
            kept = prepared.meta.transcript, hadTranscript = prepared.hadTranscript,
            finished = std::move(finished)](bool success) {
            bool restored = false;
            try {
                restored = restoreTranscript(folder, kept, success, hadTranscript, readMeta);
            } catch (...) {
                ostrelLog("library: cannot look at " + folder.string() + " after its job: "
                          + describeException(std::current_exception()));
            }
            main.post(life.guard([this, folder, restored, finished] {
                if (restored) {
                    if (deps_.rolledBack)
                        deps_.rolledBack(folder);
                    if (deps_.refreshRecent)
                        deps_.refreshRecent();
                }
                if (finished)
                    finished();
            }));
        });
}

bool SessionResender::restoreTranscript(const Path& folder, const SessionMeta::Transcript& kept, bool success,
    bool hadTranscript, const SessionMetaReader& readMeta)
{
    // A failed job must not hide a transcript that is still there.
    const auto now = SessionSummary::decodeMeta(readMeta(folder, SessionMetaFile::maxBytes));
    if (!shouldRollBack(success, hadTranscript, SessionFiles::existingTranscript(folder).has_value(),
            now ? std::optional(now->transcript) : std::nullopt, SessionFiles::hasServiceTranscript(folder)))
        return false;
    try {
        SessionMetaFile::update(
            folder,
            [&](SessionMeta& m) {
                // Compared under the lock: a transcript another job finished
                // since this one failed is newer than the one kept, and stays.
                if (m.transcript.status == SessionMeta::Transcript::Status::ready && m.transcript != kept)
                    throw NewerTranscript();
                m.transcript = kept;
            },
            SessionMetaFile::maxEditBytes);
        return true;
    } catch (const NewerTranscript&) {
        ostrelLog("library: " + folder.filename().string()
                  + " was transcribed by another job meanwhile: its transcript stays");
        return false;
    } catch (const std::exception& e) {
        ostrelLog(std::string("library: cannot restore the transcript metadata of ") + folder.string() + ": " + e.what());
        return false;
    }
}

void SessionResender::presentReTranscribeProblem(std::string_view messageKey)
{
    if (deps_.runAlert)
        deps_.runAlert(problemTitleKey, messageKey);
}

} // namespace ostrel
