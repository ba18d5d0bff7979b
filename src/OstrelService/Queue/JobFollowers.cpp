#include "OstrelService/Queue/JobFollowers.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Transcript/Segment.hpp"

namespace ostrel {

JobFollowers::Event JobFollowers::memoryWaitEvent(bool waiting)
{
    Event event = Event::of(Event::Kind::memoryWait);
    event.on = waiting;
    return event;
}

JobFollowers::Event JobFollowers::replyEvent(const std::optional<std::string>& reply)
{
    Event event = Event::of(Event::Kind::reply);
    event.reply = reply;
    return event;
}

JobFollowers::JobFollowers(Request first)
{
    unconditional_ = first.condition == TranscriptionCondition::always;
    followers_.push_back(std::make_shared<Follower>(std::move(first)));
}

std::optional<JobFollowers::CatchUp> JobFollowers::join(Request request)
{
    std::lock_guard guard(lock_);
    // A reply sent before the request came says nothing of what it asked.
    if (reply_)
        return std::nullopt;
    if (settledTerms_ && *settledTerms_ != request.terms)
        return std::nullopt;
    if (request.condition == TranscriptionCondition::always)
        unconditional_ = true;
    auto follower = std::make_shared<Follower>(std::move(request));
    followers_.push_back(follower);
    // Queued under the lock: a report of the job made after this follower
    // joined is queued behind its catch-up.
    std::shared_ptr<Follower> mine;
    if (waiting_)
        mine = queue(follower, memoryWaitEvent(true));
    if (working_)
        if (auto drained = queue(follower, Event::of(Event::Kind::started)))
            mine = std::move(drained);
    return [this, mine] {
        if (mine)
            pass(*mine);
    };
}

bool JobFollowers::follow(Request request)
{
    auto catchUp = join(std::move(request));
    if (!catchUp)
        return false;
    (*catchUp)();
    return true;
}

bool JobFollowers::unconditional()
{
    std::lock_guard guard(lock_);
    return unconditional_;
}

void JobFollowers::settle(std::string terms)
{
    std::lock_guard guard(lock_);
    settledTerms_ = std::move(terms);
}

void JobFollowers::memoryWait(bool waiting) { tellAll(memoryWaitEvent(waiting)); }

void JobFollowers::segment(const Segment& segment)
{
    Event event = Event::of(Event::Kind::segment);
    event.text = segment.text;
    event.start = segment.start;
    event.end = segment.end;
    tellAll(std::move(event));
}

void JobFollowers::working(bool working) { tellAll(Event::of(working ? Event::Kind::started : Event::Kind::finished)); }

void JobFollowers::end(const std::optional<std::string>& reply) { tellAll(replyEvent(reply)); }

bool JobFollowers::endUnlessUnconditional(const std::optional<std::string>& reply)
{
    // Decided under the lock a joining request takes: one that wants the
    // work is either taken before this and runs it, or finds the reply sent.
    return tellAll(replyEvent(reply), [this] { return !unconditional_; });
}

std::shared_ptr<JobFollowers::Follower> JobFollowers::queue(const std::shared_ptr<Follower>& follower, Event event)
{
    if (event.kind == Event::Kind::segment && !follower->request.wantsSegments)
        return nullptr;
    follower->outbox.push_back(std::move(event));
    if (follower->sending)
        return nullptr;
    follower->sending = true;
    return follower;
}

bool JobFollowers::tellAll(Event event, const std::function<bool()>& holds)
{
    std::vector<std::shared_ptr<Follower>> mine;
    {
        // Where the job stands changes with the event's queueing, under one
        // lock: a follower joining meanwhile is caught up to the state before
        // the event and then gets the event, never only one of the two.
        std::lock_guard guard(lock_);
        if (holds && !holds())
            return false;
        switch (event.kind) {
        case Event::Kind::memoryWait: waiting_ = event.on; break;
        case Event::Kind::started: working_ = true; break;
        case Event::Kind::finished: working_ = false; break;
        case Event::Kind::segment: break;
        case Event::Kind::reply:
            if (reply_)
                return true; // one reply only
            reply_ = event.reply;
            break;
        }
        for (const auto& follower : followers_)
            if (auto drained = queue(follower, event))
                mine.push_back(std::move(drained));
    }
    for (const auto& follower : mine)
        pass(*follower);
    return true;
}

void JobFollowers::pass(Follower& follower)
{
    for (;;) {
        Event event;
        {
            std::lock_guard guard(lock_);
            if (follower.outbox.empty()) {
                follower.sending = false;
                return;
            }
            event = std::move(follower.outbox.front());
            follower.outbox.pop_front();
        }
        send(follower.request, event);
    }
}

void JobFollowers::send(const Request& request, const Event& event)
{
    // One follower's failure never keeps the job's word from the others.
    try {
        if (event.kind == Event::Kind::reply) {
            if (request.reply)
                request.reply(event.reply);
            return;
        }
        if (!request.sink)
            return;
        switch (event.kind) {
        case Event::Kind::memoryWait: request.sink->memoryWait(event.on); break;
        case Event::Kind::segment: request.sink->segment(event.text, event.start, event.end); break;
        case Event::Kind::started: request.sink->jobStarted(); break;
        case Event::Kind::finished: request.sink->jobFinished(); break;
        case Event::Kind::reply: break;
        }
    } catch (...) {
        ostrelLog("service: a request's callback failed: " + describeException(std::current_exception()));
    }
}

} // namespace ostrel
