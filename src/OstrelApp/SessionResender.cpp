#include "OstrelApp/SessionResender.hpp"

#include "OstrelApp/SessionSummary.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionFiles.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <exception>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

// One resumption pass: the listing is walked lazily, so each entry is looked
// at only after the job of the candidate before it has ended.
struct SessionResender::Pass {
    fs::directory_iterator it;
    bool primed = false;
    bool awaiting = false;
    bool inAdvance = false;
    std::function<void()> finished;
};

SessionResender::SessionResender(Dependencies deps)
    : deps_(std::move(deps))
{
}

SessionResender::~SessionResender() = default;

void SessionResender::resumeInterruptedSessions(std::function<void()> finished)
{
    deps_.main.post([this, alive = std::weak_ptr<int>(alive_), finished = std::move(finished)]() mutable {
        if (!alive.lock())
            return;
        if (pass_) {
            // Once per launch: a second request while a pass runs adds nothing.
            if (finished)
                finished();
            return;
        }
        pass_ = std::make_shared<Pass>();
        pass_->finished = std::move(finished);
        beginPass();
    });
}

void SessionResender::beginPass()
{
    // A folder being moved (or its hidden partial copy) must not reach the
    // service, so the pass starts only once the move has ended.
    if (deps_.libraryMigrationInFlight && deps_.libraryMigrationInFlight()) {
        deps_.main.postAfter(delayFromSeconds(movePollSeconds), [this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock())
                beginPass();
        });
        return;
    }
    std::error_code ec;
    pass_->it = fs::directory_iterator(deps_.libraryRoot(), ec);
    if (ec)
        pass_->it = fs::directory_iterator(); // an unreadable root counts as empty
    advance();
}

void SessionResender::advance()
{
    const std::shared_ptr<Pass> pass = pass_;
    pass->inAdvance = true;
    for (;;) {
        if (pass->primed && pass->it != fs::directory_iterator()) {
            std::error_code ec;
            pass->it.increment(ec);
            if (ec)
                pass->it = fs::directory_iterator();
        }
        pass->primed = true;
        if (pass->it == fs::directory_iterator()) {
            pass_.reset();
            if (pass->finished)
                pass->finished();
            return;
        }
        const fs::directory_entry entry = *pass->it;
        const auto meta = candidate(entry);
        if (!meta)
            continue;
        const Path folder = entry.path();
        const auto source = SessionSummary::sessionSource(folder, meta);
        if (!source) {
            markTranscriptFailed(folder, std::string(sourceMissingReason));
            continue;
        }
        pass->awaiting = true;
        deps_.runTranscription(
            folder, *meta, source->string(), std::nullopt, [this, alive = std::weak_ptr<int>(alive_), pass](bool) {
                if (!alive.lock())
                    return;
                pass->awaiting = false;
                // Straight on, before the flow processes
                // this job's end: the next job joins the batch.
                if (!pass->inAdvance)
                    advance();
            });
        if (pass->awaiting) {
            pass->inAdvance = false;
            return;
        }
    }
}

bool SessionResender::isCandidate(const CandidateFacts& facts)
{
    // An import or recording sent in this run is pending too: never twice.
    return facts.isDirectory && facts.status == SessionMeta::Transcript::Status::pending && !facts.inFlight;
}

bool SessionResender::shouldRollBack(bool success, bool hadTranscript, bool hasTranscript,
                                     std::optional<SessionMeta::Transcript::Status> statusNow)
{
    return !success && hadTranscript && hasTranscript && statusNow != SessionMeta::Transcript::Status::pending;
}

std::optional<SessionMeta> SessionResender::candidate(const fs::directory_entry& entry) const
{
    std::error_code ec;
    const auto status = entry.symlink_status(ec);
    if (ec || !fs::is_directory(status))
        return std::nullopt;
    const Path& folder = entry.path();
    auto meta = SessionSummary::decodeMeta(SessionMetaFile::readBytes(folder));
    CandidateFacts facts;
    facts.isDirectory = true;
    if (meta)
        facts.status = meta->transcript.status;
    if (facts.status == SessionMeta::Transcript::Status::pending) { // the rest matters only then
        facts.hasTranscript = SessionFiles::existingTranscript(folder) || fs::exists(folder / "transcript.json", ec);
        facts.inFlight = deps_.foldersInFlight && deps_.foldersInFlight().contains(folder);
    }
    if (!isCandidate(facts))
        return std::nullopt;
    if (facts.hasTranscript)
        ostrelLog("library: " + folder.filename().string()
                  + " is pending beside transcript files of a job cut off before its end: sending it again");
    return meta;
}

void SessionResender::markTranscriptFailed(const Path& folder, const std::string& reason)
{
    try {
        SessionMetaFile::update(
            folder,
            [&](SessionMeta& meta) {
                meta.transcript = SessionMeta::Transcript{};
                meta.transcript.status = SessionMeta::Transcript::Status::failed;
                meta.transcript.error = reason;
            },
            SessionMetaFile::maxEditBytes);
    } catch (const std::exception& e) {
        ostrelLog(std::string("library: cannot mark the transcript of ") + folder.string() + " failed: " + e.what());
        return;
    }
    if (deps_.markedFailed)
        deps_.markedFailed(folder, reason);
    deps_.main.post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock() && deps_.refreshRecent)
            deps_.refreshRecent();
    });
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
    deps_.main.post([this, alive = std::weak_ptr<int>(alive_), folder, engineOverride = std::move(engineOverride),
                        finished = std::move(finished)]() mutable {
        if (alive.lock())
            reTranscribeTask(folder, engineOverride, std::move(finished));
    });
}

void SessionResender::reTranscribeTask(
    const Path& folder, const std::optional<std::string>& engineOverride, std::function<void()> finished)
{
    const auto fail = [&](std::string_view key) {
        presentReTranscribeProblem(key);
        if (finished)
            finished();
    };
    SessionMeta meta;
    try {
        meta = SessionMetaFile::read(folder, SessionMetaFile::maxEditBytes);
    } catch (const std::exception&) {
        fail(noMetaKey);
        return;
    }
    const auto source = SessionSummary::sessionSource(folder, meta);
    if (!source) {
        fail(noSourceKey);
        return;
    }
    const SessionMeta::Transcript kept = meta.transcript;
    const bool hadTranscript = SessionFiles::existingTranscript(folder).has_value();
    deps_.runTranscription(folder, meta, source->string(), engineOverride,
        [this, alive = std::weak_ptr<int>(alive_), folder, kept, hadTranscript, finished = std::move(finished)](
            bool success) {
            if (!alive.lock())
                return;
            // A failed job must not hide a transcript that is still there.
            const auto now = SessionSummary::readMeta(folder);
            if (shouldRollBack(success, hadTranscript, SessionFiles::existingTranscript(folder).has_value(),
                    now ? std::optional(now->transcript.status) : std::nullopt)) {
                try {
                    SessionMetaFile::update(
                        folder, [&](SessionMeta& m) { m.transcript = kept; }, SessionMetaFile::maxEditBytes);
                    if (deps_.rolledBack)
                        deps_.rolledBack(folder);
                    if (deps_.refreshRecent)
                        deps_.refreshRecent();
                } catch (const std::exception& e) {
                    ostrelLog(std::string("library: cannot restore the transcript metadata of ") + folder.string() +
                        ": " + e.what());
                }
            }
            if (finished)
                finished();
        });
}

void SessionResender::presentReTranscribeProblem(std::string_view messageKey)
{
    if (deps_.runAlert)
        deps_.runAlert(problemTitleKey, messageKey);
}

} // namespace ostrel
