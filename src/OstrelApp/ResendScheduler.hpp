// The sessions that wait for the service in this run: a job left each one
// pending because the service could not be reached, or stopped while it held
// the job without blame. This is their one owner: the status shows how many
// wait (reported to AppActivity), "Cancel Transcription" stops them, and the
// library may not move while any waits. It asks the service whether it
// answers again (a ping) on a schedule; an answer hands the waiting sessions
// to SessionResender's pass, which takes each out (release) as it sends it.
// When no ask is answered it gives them up: they stay pending for the next
// launch, told once with the count of those still pending and what
// happened; at a quit too they stay pending. Main thread only;
// what is written or run for a session that goes out unsent runs on the
// worker.
#pragma once

#include "OstrelCore/Concurrency/Liveness.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

class AppStrings;
class Executor;

class ResendScheduler {
public:
    using Path = std::filesystem::path;
    using Done = std::function<void(bool success)>;

    // Why a session waits: the request never reached a service (none could
    // be started), or the service stopped while it held the job.
    enum class Cause { unreachable, stopped };

    struct Session {
        Path folder;
        Cause cause = Cause::unreachable;
        // The engine the user chose for the job (a re-transcription's).
        std::optional<std::string> engineOverride;
        // What the job's caller runs once the job's end is recorded: handed
        // on to the job that sends the session again; run on the worker, with
        // false, when the session goes out unsent (refused, cancelled, given
        // up, dropped at a quit). The flow hands none: a job whose caller
        // writes after its end (a re-transcription's roll-back) never waits.
        Done recorded;
    };

    enum class Taken {
        refused,    // not sent again in this run: its `recorded` has been run
        beginsWait, // the first session to wait (since none did)
        joinsWait,  // sessions were waiting already
    };

    // How often one session is sent again in one run: the bound that keeps a
    // service that dies at every start from being fed the same session for ever.
    static constexpr int resendsPerRun = 2;
    // When the service is asked whether it answers again, in seconds after
    // the ask before (the first: after a session began to wait). Once the
    // last goes unanswered the waiting sessions are given up.
    static constexpr std::array<double, 6> askDelaysSeconds = {2, 10, 30, 60, 120, 300};
    // An ask not answered by then counts as unanswered.
    static constexpr double askLimitSeconds = 30;

    struct Dependencies {
        Executor& main;
        // A cancel's records and the `recorded` of sessions that go out
        // unsent: the flow's session worker, so they follow the job's end
        // recorded there. It must outlive the work posted to it.
        Executor& worker;
        // Asks the service whether it answers (a ping): the answer, true when
        // it did, on any thread. Unset: nothing is taken.
        std::function<void(std::function<void(bool answered)>)> askService = nullptr;
        // The service answered: these sessions, in the order they came, go
        // out in one pass (`round` names the handover for passOver).
        std::function<void(std::uint64_t round, std::vector<Path> folders)> sendAgain = nullptr;
        // How many sessions wait, after every change.
        std::function<void(std::int64_t count)> waitingChanged = nullptr;
        // No ask was answered: `count` sessions stay pending for the next
        // launch (read on the worker: the ones it will send; not told when
        // none is); `cause` says what happened (stopped when any came
        // because the service stopped).
        std::function<void(Cause cause, std::int64_t count)> givenUp = nullptr;
    };

    explicit ResendScheduler(Dependencies deps);
    ~ResendScheduler();
    ResendScheduler(const ResendScheduler&) = delete;
    ResendScheduler& operator=(const ResendScheduler&) = delete;

    // A job left the session pending (see above): it waits, unless it was
    // taken resendsPerRun times in this run already or nothing asks the
    // service. Taken twice while it waits: it waits once. A session that
    // comes to wait gets the whole round of asks.
    Taken take(Session session);
    // The pass is about to send the session: it no longer waits. Nothing
    // when it does not wait for a pass (cancelled meanwhile).
    std::optional<Session> release(const Path& folder);
    // The pass of `round` is over: sessions it did not send (no longer
    // pending, held by a job) go out unsent.
    void passOver(std::uint64_t round);
    // The user's cancel: every waiting session is recorded cancelled in its
    // meta.json ("transcription.cancelled", as the service records a cancel,
    // so the next launch does not send it), its `recorded` runs, and the
    // asks stop.
    void cancel();

    // Sessions waiting, for an answer or for their pass.
    std::int64_t waiting() const { return std::int64_t(sessions_.size()); }
    std::set<Path> folders() const;

    // What the user reads when a session begins to wait, and when the wait
    // is given up (with the count).
    static std::string waitText(const AppStrings& strings, Cause cause);
    static std::string givenUpText(const AppStrings& strings, Cause cause, std::int64_t count);

private:
    struct Waiting {
        Session session;
        // Handed to the pass of this round; none: waits for an answer.
        std::optional<std::uint64_t> round;
    };
    void scheduleAsk();
    void ask(std::uint64_t chain);
    void asked(std::uint64_t chain, bool answered);
    // Runs what the session is owed, on the worker.
    void goesOutUnsent(Session session);
    // On the worker: the session is one the next launch's resumption sends.
    static bool awaitsNextLaunch(const Path& folder);
    void reportCount();

    Dependencies deps_;
    // In the order they came.
    std::vector<Waiting> sessions_;
    // How often each session was taken in this run.
    std::map<Path, int> taken_;
    // The asks under way belong to this chain; a cancel or a give-up starts a
    // new one, so an ask scheduled before does nothing.
    std::uint64_t chain_ = 0;
    bool asking_ = false;
    std::size_t asks_ = 0;
    std::uint64_t rounds_ = 0;
    Liveness life_;
};

} // namespace ostrel
