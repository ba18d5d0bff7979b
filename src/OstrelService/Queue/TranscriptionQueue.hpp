// The service's one job queue: jobs run strictly one at a time, first in
// first out, on the queue's own worker thread, while enqueue and cancelAll
// stay answerable from any thread. A cancelled job still runs (with its stop
// token set) so that it replies; counters are never reset. A job named by a
// key (one session and the work asked of it) is never held twice: a request
// for it while it waits or runs follows that job, if the job takes it (not
// once it has replied, nor when it runs on other terms: JobFollowers::join).
#pragma once

#include "OstrelService/Queue/JobFollowers.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace ostrel {

class TranscriptionQueue {
public:
    struct Progress {
        int64_t index = 0; // completed jobs + 1 when the job started
        int64_t total = 0; // jobs ever enqueued when the event was sent
        std::string label;
        double fraction = 0; // 0 at the start, 1 at the end
        bool operator==(const Progress&) const = default;
    };
    // The job reports its own outcome; it cannot fail (an escaping exception
    // is logged and dropped).
    using Work = std::function<void(std::stop_token)>;
    using ProgressHandler = std::function<void(const Progress&)>;

    // `workReturned` (tests only) runs on the queue's thread after each job's
    // work has returned, before the queue lets go of its key.
    explicit TranscriptionQueue(std::function<void()> workReturned = {});
    // Drops pending jobs without running them; cancels and joins the running one.
    ~TranscriptionQueue();
    TranscriptionQueue(const TranscriptionQueue&) = delete;
    TranscriptionQueue& operator=(const TranscriptionQueue&) = delete;

    // Appends the job and returns at once.
    void enqueue(std::string label, Work work);
    // A job that writes one session's files; `key` names the session and the
    // work asked of it. While a job of the same key waits or runs, has not
    // been cancelled and takes `request`, no second one is added: the request
    // follows that job. Else `request` joins `followers`, which go with this
    // new job (its work reports through them). Answers the followers that
    // took the request.
    std::shared_ptr<JobFollowers> enqueue(std::string label, std::string key, std::shared_ptr<JobFollowers> followers,
                                          JobFollowers::Request request, Work work);
    // Cancels the running job and every job enqueued so far.
    void cancelAll();
    // Cancels the running job only.
    void cancelCurrent();
    // Returns once no job is pending or running.
    void waitUntilIdle();
    // As waitUntilIdle, giving up after `timeout`; false when a job still runs or waits.
    bool waitUntilIdleFor(std::chrono::milliseconds timeout);

    // Events after subscribing, on the queue's thread, in order. Keep the
    // handler quick; it must not call back into the queue's waits.
    int subscribe(ProgressHandler handler);
    void unsubscribe(int token);

    int64_t enqueuedTotal() const;
    int64_t completedTotal() const;

private:
    struct Job {
        int64_t seq = 0;
        std::string label;
        Work work;
        // Empty for a job that joins no other (prewarm).
        std::string key;
        std::shared_ptr<JobFollowers> followers;
    };

    void drain();
    void emit(const Progress& progress);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> pending_;
    bool running_ = false;
    bool stopping_ = false;
    int64_t enqueuedTotal_ = 0;
    int64_t completedTotal_ = 0;
    int64_t cancelThroughSeq_ = 0;
    std::optional<std::stop_source> current_;
    // The running job's key and followers, while it runs.
    std::string currentKey_;
    std::shared_ptr<JobFollowers> currentFollowers_;
    std::map<int, ProgressHandler> subscribers_;
    int nextToken_ = 0;
    const std::function<void()> workReturned_;
    std::thread worker_; // last: starts after every field above exists
};

} // namespace ostrel
