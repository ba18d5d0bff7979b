/*
 * Holds sessions whose transcription waits for the service. take admits a folder once at a time
 * and up to resendsPerRun times per run, then starts one chain of delayed asks on the main
 * executor, each bounded by askLimitSeconds. When the service answers, the sessions still waiting
 * get a round number and go to sendAgain. The caller then takes each one back with release or
 * gives the round up with passOver. When every delay is used without an answer, the sessions are
 * given up and the number still pending for the next launch is reported. cancel bumps chain_, so
 * scheduled asks find their chain stale.
 */
#include "OstrelApp/ResendScheduler.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/FailedTranscript.hpp"
#include "OstrelApp/SessionResender.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelApp/TranscriptionFlow.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Concurrency/WithTimeout.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <algorithm>

namespace ostrel {

ResendScheduler::ResendScheduler(Dependencies deps) : deps_(std::move(deps)) {}

// A quit: the sessions still waiting stay pending for the next launch, and
// what their callers are owed still runs, on the worker, which outlives this.
ResendScheduler::~ResendScheduler()
{
    // Each session left gets the after-record step with a false result, posted to the worker.
    for (Waiting& w : sessions_)
        goesOutUnsent(std::move(w.session));
}

bool ResendScheduler::awaitsNextLaunch(const Path& folder)
{
    // Reads the meta file; asked calls it on the worker only.
    return SessionResender::awaitsResumption(folder, SessionSummary::readMeta(folder));
}

std::set<ResendScheduler::Path> ResendScheduler::folders() const
{
    std::set<Path> folders;
    for (const Waiting& w : sessions_)
        folders.insert(w.session.folder);
    return folders;
}

ResendScheduler::Taken ResendScheduler::take(Session session)
{
    // Normalized so that "a/./b" and "a/b" count as one folder in the duplicate check, in taken_
    // and in release.
    session.folder = session.folder.lexically_normal();
    // Without a way to ask the service nothing can be sent again, so the session is refused at
    // once.
    if (!deps_.askService) {
        goesOutUnsent(std::move(session));
        return Taken::refused;
    }
    const bool began = sessions_.empty();
    if (std::any_of(sessions_.begin(), sessions_.end(),
                    [&](const Waiting& w) { return w.session.folder == session.folder; })) {
        // One job sends it: the one that came first keeps what it is owed.
        goesOutUnsent(std::move(session));
        return Taken::joinsWait;
    }
    // The count per folder lives as long as the scheduler; with a limit of 2, the third take of
    // one folder is refused.
    int& taken = taken_[session.folder];
    if (taken >= resendsPerRun) {
        ostrelLog("library: " + session.folder.filename().string() + " was sent again " + std::to_string(taken)
                  + " times in this run; it stays pending for the next launch");
        goesOutUnsent(std::move(session));
        return Taken::refused;
    }
    ++taken;
    // An empty round marks a session still waiting for the service to answer.
    sessions_.push_back({std::move(session), std::nullopt});
    reportCount();
    // A session that comes to wait gets the whole round of asks.
    asks_ = 0;
    // Only one ask chain runs at a time; its next ask also covers this session.
    if (!asking_) {
        asking_ = true;
        scheduleAsk();
    }
    return began ? Taken::beginsWait : Taken::joinsWait;
}

std::optional<ResendScheduler::Session> ResendScheduler::release(const Path& folder)
{
    const Path key = folder.lexically_normal();
    // Only sessions already handed to sendAgain have a round; one still in the ask phase yields
    // nullopt.
    const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                                 [&](const Waiting& w) { return w.round && w.session.folder == key; });
    if (it == sessions_.end())
        return std::nullopt;
    Session session = std::move(it->session);
    sessions_.erase(it);
    reportCount();
    return session;
}

void ResendScheduler::passOver(std::uint64_t round)
{
    std::vector<Session> unsent;
    // Removes every session of the given round, for example when sendAgain is unset.
    std::erase_if(sessions_, [&](Waiting& w) {
        if (w.round != round)
            return false;
        unsent.push_back(std::move(w.session));
        return true;
    });
    if (unsent.empty())
        return;
    for (Session& session : unsent)
        goesOutUnsent(std::move(session));
    reportCount();
}

void ResendScheduler::cancel()
{
    // Asks and answers already scheduled carry the old number and return without effect.
    ++chain_;
    asking_ = false;
    asks_ = 0;
    if (sessions_.empty())
        return;
    ostrelLog("library: the transcription was cancelled; " + std::to_string(sessions_.size())
              + " session(s) waiting for the service are not sent");
    for (Waiting& w : sessions_) {
        // Unguarded: the record is the user's and stands also when the
        // application quits right after.
        deps_.worker.post([session = std::move(w.session)] {
            // Writes the failure record with the cancellation code before the after-record step.
            FailedTranscript::write(session.folder, OstrelError::transcriptionCancelled().code());
            TranscriptionFlow::afterRecord(session.recorded, false, session.folder);
        });
    }
    sessions_.clear();
    reportCount();
}

void ResendScheduler::goesOutUnsent(Session session)
{
    // An empty recorded means no after-record step is owed, so nothing is posted.
    if (!session.recorded)
        return;
    deps_.worker.post([session = std::move(session)] {
        TranscriptionFlow::afterRecord(session.recorded, false, session.folder);
    });
}

void ResendScheduler::reportCount()
{
    if (deps_.waitingChanged)
        deps_.waitingChanged(waiting());
}

void ResendScheduler::scheduleAsk()
{
    // asks_ indexes askDelaysSeconds; asked keeps it below the size before calling here. The
    // liveness guard drops the ask once the scheduler is gone.
    deps_.main.postAfter(delayFromSeconds(askDelaysSeconds[asks_]),
                         life_.token().guard([this, chain = chain_] { ask(chain); }));
}

void ResendScheduler::ask(std::uint64_t chain)
{
    if (chain != chain_)
        return;
    // Every session already has a round, so there is nothing to ask for and the chain stops.
    if (std::none_of(sessions_.begin(), sessions_.end(), [](const Waiting& w) { return !w.round; })) {
        asking_ = false;
        return;
    }
    // A reply becomes a successful Outcome; an Outcome without a value, as on a timeout, counts as
    // no answer.
    AsyncOperation<bool> question = [ask = deps_.askService](std::stop_token, Completion<bool> done) {
        ask([done](bool answered) { done(Outcome<bool>::success(answered)); });
    };
    withTimeout<bool>(deps_.main, askLimitSeconds, std::move(question),
                      [this, chain, &main = deps_.main, life = life_.token()](Outcome<bool> outcome) {
                          const bool answered = outcome.hasValue() && outcome.get();
                          // Posted back under the liveness guard, so an answer that comes after
                          // the scheduler is gone is dropped.
                          main.post(life.guard([this, chain, answered] { asked(chain, answered); }));
                      });
}

void ResendScheduler::asked(std::uint64_t chain, bool answered)
{
    if (chain != chain_)
        return;
    // Example: with three delays, two unanswered asks reschedule with asks_ at 1 and 2; the third
    // raises it to 3 and the sessions are given up.
    if (!answered && ++asks_ < askDelaysSeconds.size()) {
        scheduleAsk();
        return;
    }
    asking_ = false;
    asks_ = 0;
    std::vector<Waiting*> unanswered;
    for (Waiting& w : sessions_)
        if (!w.round)
            unanswered.push_back(&w);
    if (unanswered.empty())
        return;
    if (answered) {
        // All sessions answered together share one round, which the caller names again in release
        // or passOver.
        const std::uint64_t round = ++rounds_;
        std::vector<Path> folders;
        for (Waiting* w : unanswered) {
            w->round = round;
            folders.push_back(w->session.folder);
        }
        if (deps_.sendAgain)
            deps_.sendAgain(round, std::move(folders));
        else
            passOver(round);
        return;
    }
    // A single stopped session makes the report use the stopped cause.
    const bool stopped = std::any_of(unanswered.begin(), unanswered.end(),
                                     [](const Waiting* w) { return w->session.cause == Cause::stopped; });
    std::vector<Session> givenUp;
    std::vector<Path> folders;
    std::erase_if(sessions_, [&](Waiting& w) {
        if (w.round)
            return false;
        folders.push_back(w.session.folder);
        givenUp.push_back(std::move(w.session));
        return true;
    });
    for (Session& session : givenUp)
        goesOutUnsent(std::move(session));
    reportCount();
    // The promise counts only the sessions the next launch will send: one
    // that another job ended meanwhile is not among them. Read on the worker,
    // after what the sessions were owed.
    onWorkerThenMain(
        deps_.worker, deps_.main, life_.token(),
        [folders = std::move(folders)]() noexcept {
            std::int64_t count = 0;
            for (const Path& folder : folders) {
                try {
                    count += awaitsNextLaunch(folder) ? 1 : 0;
                } catch (...) {
                    ++count; // unread: as it was when it began to wait
                }
            }
            return count;
        },
        [this, stopped](std::int64_t count) {
            ostrelLog("library: the service did not answer; " + std::to_string(count)
                      + " session(s) stay pending for the next launch");
            // Nothing is reported when no given-up session still awaits the next launch.
            if (count > 0 && deps_.givenUp)
                deps_.givenUp(stopped ? Cause::stopped : Cause::unreachable, count);
        });
}

std::string ResendScheduler::waitText(const AppStrings& strings, Cause cause)
{
    return strings.text(cause == Cause::stopped ? "error.serviceWait.stopped" : "error.serviceWait.unreachable");
}

std::string ResendScheduler::givenUpText(const AppStrings& strings, Cause cause, std::int64_t count)
{
    return strings.format(
        cause == Cause::stopped ? "error.serviceWait.givenUp.stopped" : "error.serviceWait.givenUp.unreachable",
        {count});
}

} // namespace ostrel
