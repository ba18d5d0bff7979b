// Every request one transcription job answers: the one that queued it and
// each later one for the same session and work, which follows the job
// instead of running it a second time (TranscriptionQueue's keyed enqueue).
// The job's memory waits, segments, work on its audio and reply reach every
// follower, each in the order the job reported them; a late follower is told
// at once where the job stands. A request that comes once the reply has been
// sent, or that asks what the job no longer gives, is not taken: it is new work.
#pragma once

#include "OstrelCore/ServiceLink/OstrelServiceProtocol.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct Segment;

class JobFollowers {
public:
    struct Request {
        // Null when the peer takes no callbacks.
        std::shared_ptr<OstrelProgressSink> sink;
        ServiceReply reply;
        // Segments go only to a streaming request.
        bool wantsSegments = false;
        // `always`: the work is wanted whatever the session's record says.
        TranscriptionCondition condition = TranscriptionCondition::always;
        // What else the request asks that changes the job's result (the
        // settings read when it came); held to the job's once it has settled.
        std::string terms{};
    };
    // Tells a follower that has just joined where the job stands; run by the
    // caller outside any lock of its own (the callbacks may wait on a link).
    using CatchUp = std::function<void()>;

    JobFollowers() = default;
    // The job's first request, which follows it from the start.
    explicit JobFollowers(Request first);
    JobFollowers(const JobFollowers&) = delete;
    JobFollowers& operator=(const JobFollowers&) = delete;

    // A request for the job, taken unless the job has replied (the request
    // came after the work was done) or has settled on terms other than the
    // request's: nothing then, and the request is new work. A taken request
    // hears, through the catch-up, of a memory wait under way or of the engine
    // at work on the audio, then of whatever follows, the reply among it.
    std::optional<CatchUp> join(Request request);
    // join, then its catch-up; false when the job did not take the request.
    bool follow(Request request);

    // Whether any request taken so far wants the work unconditionally.
    bool unconditional();
    // The terms the job runs with, read as it starts: from now on only a
    // request that asks the same is taken.
    void settle(std::string terms);

    // The job's reports, passed to every follower.
    void memoryWait(bool waiting);
    void segment(const Segment& segment);
    // The engine begins (true) or has ended (false) its work on the audio.
    // A follower is told before this returns unless it is being told
    // something else on another thread (a late follower's catch-up).
    void working(bool working);
    // The job's one reply; a second is ignored.
    void end(const std::optional<std::string>& reply);
    // The reply of a job that only requests conditional on the session's
    // record asked for: sent unless a request taken meanwhile wants the work
    // whatever the record says, in which case nothing is sent, false is
    // answered and the job runs its work.
    bool endUnlessUnconditional(const std::optional<std::string>& reply);

private:
    struct Event {
        enum class Kind { memoryWait, segment, started, finished, reply };
        Kind kind = Kind::reply;
        bool on = false;
        std::string text;
        double start = 0;
        double end = 0;
        std::optional<std::string> reply;

        static Event of(Kind kind)
        {
            Event event;
            event.kind = kind;
            return event;
        }
    };
    struct Follower {
        explicit Follower(Request r) : request(std::move(r)) {}
        Request request;
        // Events not yet passed on, oldest first; one thread at a time
        // (`sending`) passes them on, outside the lock.
        std::deque<Event> outbox;
        bool sending = false;
    };

    static Event memoryWaitEvent(bool waiting);
    static Event replyEvent(const std::optional<std::string>& reply);
    // Under the lock: queues the event for the follower; answers it when the
    // calling thread is the one to pass its events on.
    static std::shared_ptr<Follower> queue(const std::shared_ptr<Follower>& follower, Event event);
    // False (and nothing told) when `holds`, asked under the lock, says no.
    bool tellAll(Event event, const std::function<bool()>& holds = {});
    // Passes on the follower's events until its outbox is empty.
    void pass(Follower& follower);
    static void send(const Request& request, const Event& event);

    std::mutex lock_;
    std::vector<std::shared_ptr<Follower>> followers_;
    bool waiting_ = false;
    bool working_ = false;
    bool unconditional_ = false;
    std::optional<std::string> settledTerms_;
    std::optional<std::optional<std::string>> reply_;
};

} // namespace ostrel
