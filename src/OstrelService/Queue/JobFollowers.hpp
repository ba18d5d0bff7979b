// Every request one transcription job answers: the one that queued it and
// each later one for the same session and work, which follows the job
// instead of running it a second time (TranscriptionQueue's keyed enqueue).
// The job's memory waits, segments, work on its audio and reply reach every
// follower, each in the order the job reported them; a late follower is told
// at once where the job stands, and gets the reply at once once it is sent.
#pragma once

#include "OstrelCore/ServiceLink/OstrelServiceProtocol.hpp"

#include <deque>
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
    };

    // The job's first request, which follows it from the start.
    explicit JobFollowers(Request first);
    JobFollowers(const JobFollowers&) = delete;
    JobFollowers& operator=(const JobFollowers&) = delete;

    // A later request for the same job: told now of a memory wait under way
    // or of the engine at work on the audio, then of whatever follows; the
    // reply comes with the others', or at once when it has been sent.
    void follow(Request request);

    // The job's reports, passed to every follower.
    void memoryWait(bool waiting);
    void segment(const Segment& segment);
    // The engine begins (true) or has ended (false) its work on the audio.
    // A follower is told before this returns unless it is being told
    // something else on another thread (a late follower's catch-up).
    void working(bool working);
    // The job's one reply; a second is ignored.
    void end(const std::optional<std::string>& reply);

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
    void tellAll(Event event);
    // Passes on the follower's events until its outbox is empty.
    void pass(Follower& follower);
    static void send(const Request& request, const Event& event);

    std::mutex lock_;
    std::vector<std::shared_ptr<Follower>> followers_;
    bool waiting_ = false;
    bool working_ = false;
    std::optional<std::optional<std::string>> reply_;
};

} // namespace ostrel
