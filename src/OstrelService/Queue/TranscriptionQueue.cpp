/*
 * Runs queued jobs one at a time on a worker thread that the constructor starts in drain. That
 * thread waits on changed_ for pending work and pops the front job under lock_. It publishes the
 * job's stop source, key and followers as the current job, runs it without the lock, then clears
 * that state. Enqueue, cancel and wait calls from other threads touch these fields only under
 * lock_, and they wake the worker or waiters through changed_. Cancellation works by sequence
 * number: cancelAll records the highest seq so far, and drain sets the stop of any job at or below
 * it before running it.
 */
#include "OstrelService/Queue/TranscriptionQueue.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <pthread.h>
#include <vector>

namespace ostrel {

TranscriptionQueue::TranscriptionQueue(std::function<void()> workReturned)
    : workReturned_(std::move(workReturned)), worker_([this] {
          pthread_setname_np(pthread_self(), "ostrel-jobs");
          drain();
      })
{
}

TranscriptionQueue::~TranscriptionQueue()
{
    std::optional<std::stop_source> running;
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
        // Pending jobs are dropped here without running, so only the running job can still reply.
        pending_.clear();
        running = current_;
    }
    // request_stop runs outside lock_, as in cancelAll, because the job's stop callbacks run
    // inside it.
    if (running)
        running->request_stop();
    // Wakes drain's wait so it sees stopping_ and returns; drain checks stopping_ only between
    // jobs, so join waits for the running job's work to return.
    changed_.notify_all();
    worker_.join();
}

void TranscriptionQueue::enqueue(std::string label, Work work)
{
    size_t ahead = 0;
    {
        std::lock_guard lock(lock_);
        const int64_t seq = ++enqueuedTotal_;
        // Counts the running job too: two pending jobs and one running log "3 ahead".
        ahead = pending_.size() + (running_ ? 1 : 0);
        // No key and no followers, so a keyed enqueue never joins this job.
        pending_.push_back({seq, label, std::move(work), {}, nullptr});
    }
    changed_.notify_all();
    ostrelLog("queue: job " + label + " queued (" + std::to_string(ahead) + " ahead)");
}

std::shared_ptr<JobFollowers> TranscriptionQueue::enqueue(std::string label, std::string key,
                                                          std::shared_ptr<JobFollowers> followers,
                                                          JobFollowers::Request request, Work work)
{
    std::shared_ptr<JobFollowers> held;
    std::optional<JobFollowers::CatchUp> catchUp;
    std::string line = "queue: job " + label;
    {
        // The held job takes the request under the queue's lock, so it cannot
        // let go of its key between being found and taking it.
        std::lock_guard lock(lock_);
        if (!key.empty()) {
            // A cancelled job ends as the user's cancel: a request after the
            // cancel is new work, as it is for any other job.
            if (running_ && currentKey_ == key && current_ && !current_->stop_requested()
                && (catchUp = currentFollowers_->join(request))) {
                held = currentFollowers_;
                line += " follows the same session's job, which runs";
            }
            for (size_t i = 0; !held && i < pending_.size(); ++i) {
                const Job& job = pending_[i];
                // seq above cancelThroughSeq_ skips jobs that cancelAll marked: with
                // cancelThroughSeq_ 5, a job of seq 4 is passed over and one of seq 6 may be
                // joined.
                if (job.key == key && job.seq > cancelThroughSeq_ && (catchUp = job.followers->join(request))) {
                    held = job.followers;
                    line += " follows the same session's job, queued (" + std::to_string(i + (running_ ? 1 : 0))
                            + " ahead)";
                }
            }
        }
        if (!held) {
            // Nothing to tell yet: the job has not begun.
            catchUp = followers->join(std::move(request));
            const int64_t seq = ++enqueuedTotal_;
            const size_t ahead = pending_.size() + (running_ ? 1 : 0);
            pending_.push_back({seq, std::move(label), std::move(work), std::move(key), followers});
            line += " queued (" + std::to_string(ahead) + " ahead)";
        }
    }
    // Only a newly added job needs to wake the worker; a followed job is already queued or
    // running.
    if (!held)
        changed_.notify_all();
    ostrelLog(line);
    // The catch-up runs after lock_ is released, so a catch-up that calls back into the queue does
    // not block on the non-recursive mutex.
    if (catchUp)
        (*catchUp)();
    return held ? held : followers;
}

void TranscriptionQueue::cancelAll()
{
    std::optional<std::stop_source> running;
    {
        std::lock_guard lock(lock_);
        // Every job enqueued so far has seq at or below this mark; those jobs stay pending and run
        // with their stop already requested, so they still reply, while later enqueues get higher
        // seqs and run normally.
        cancelThroughSeq_ = enqueuedTotal_;
        running = current_;
    }
    // Outside the lock: stop callbacks of the job run inside request_stop.
    if (running)
        running->request_stop();
}

// Leaves cancelThroughSeq_ alone, so pending jobs run without a stop request.
void TranscriptionQueue::cancelCurrent()
{
    std::optional<std::stop_source> running;
    {
        std::lock_guard lock(lock_);
        // A copy of std::stop_source shares the running job's stop state, so request_stop on it
        // reaches the job's token.
        running = current_;
    }
    if (running)
        running->request_stop();
}

void TranscriptionQueue::waitUntilIdle()
{
    std::unique_lock lock(lock_);
    // stopping_ in the predicate lets waiters return when the queue is being destroyed, even with
    // a job still running.
    changed_.wait(lock, [&] { return stopping_ || (!running_ && pending_.empty()); });
}

bool TranscriptionQueue::waitUntilIdleFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(lock_);
    // On timeout, wait_for answers the predicate's last value, so true still means idle or
    // stopping.
    return changed_.wait_for(lock, timeout, [&] { return stopping_ || (!running_ && pending_.empty()); });
}

int TranscriptionQueue::subscribe(ProgressHandler handler)
{
    std::lock_guard lock(lock_);
    // Tokens start at 1 and are not reused, so unsubscribing a stale token erases nothing.
    subscribers_.emplace(++nextToken_, std::move(handler));
    return nextToken_;
}

void TranscriptionQueue::unsubscribe(int token)
{
    std::lock_guard lock(lock_);
    subscribers_.erase(token);
}

int64_t TranscriptionQueue::enqueuedTotal() const
{
    std::lock_guard lock(lock_);
    return enqueuedTotal_;
}

int64_t TranscriptionQueue::completedTotal() const
{
    std::lock_guard lock(lock_);
    return completedTotal_;
}

void TranscriptionQueue::emit(const Progress& progress)
{
    // The handlers are copied under the lock and called without it, so a handler may subscribe or
    // unsubscribe; one removed after the copy still gets this event.
    std::vector<ProgressHandler> handlers;
    {
        std::lock_guard lock(lock_);
        for (const auto& [token, handler] : subscribers_)
            handlers.push_back(handler);
    }
    for (const auto& handler : handlers)
        handler(progress);
}

void TranscriptionQueue::drain()
{
    for (;;) {
        Job job;
        std::stop_source stop;
        Progress started;
        {
            std::unique_lock lock(lock_);
            // With stopping_ set, drain returns even if jobs were left pending.
            changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                return;
            job = std::move(pending_.front());
            pending_.pop_front();
            running_ = true;
            // Decided under the lock, so a cancelAll cannot slip between the
            // job's start and its cancellation check.
            if (cancelThroughSeq_ >= job.seq)
                stop.request_stop();
            current_ = stop;
            currentKey_ = job.key;
            currentFollowers_ = job.followers;
            // index is fixed at start: after 3 completed jobs it is 4; total is enqueuedTotal_ at
            // this moment.
            started = {completedTotal_ + 1, enqueuedTotal_, job.label, 0};
        }
        emit(started);
        try {
            job.work(stop.get_token());
        } catch (...) {
            ostrelLog("queue: job " + job.label + " ended with an error: " + describeException(std::current_exception()));
        }
        // Runs while currentKey_ and currentFollowers_ are still set, so a keyed enqueue made
        // during it can still follow this job.
        if (workReturned_)
            workReturned_();
        Progress finished;
        {
            std::lock_guard lock(lock_);
            current_.reset();
            // The job has replied: a request from now on is new work.
            currentKey_.clear();
            currentFollowers_.reset();
            ++completedTotal_;
            // The finished event reuses the start index so the pair matches even if jobs were
            // enqueued meanwhile.
            finished = {started.index, enqueuedTotal_, job.label, 1};
        }
        emit(finished);
        {
            std::lock_guard lock(lock_);
            // running_ turns false only after the finished event is emitted, so waitUntilIdle
            // returns after subscribers have seen it.
            running_ = false;
        }
        changed_.notify_all();
    }
}

} // namespace ostrel
