// Runs one asynchronous operation against a deadline and reports whichever
// comes first, exactly once: the operation's value or error, or TimeoutError.
// The shell bounds calls to the transcription service with it.
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Concurrency/Outcome.hpp"

#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

namespace ostrel {

// The deadline passed first. Carries nothing; any two are equal.
struct TimeoutError : std::exception {
    bool operator==(const TimeoutError&) const { return true; }
};

namespace detail {

template <class T>
struct TimeoutOnce {
    std::mutex lock;
    bool done = false;
    TaskHandle timer;
    std::stop_source stop;
    Completion<T> completion;

    // The first caller takes the completion; later ones get nothing.
    Completion<T> claim()
    {
        std::lock_guard guard(lock);
        if (done)
            return nullptr;
        done = true;
        return std::move(completion);
    }
};

} // namespace detail

// timer: where the deadline fires. A limit <= 0 or NaN expires at the timer's
// next turn; +infinity never expires. The operation is started on the calling
// thread after the timer is armed; when it wins, the timer is withdrawn; when
// the timer wins, the operation's stop token is triggered and its late outcome
// dropped. The completion runs on the thread of the winner, never under a lock.
template <class T>
void withTimeout(Executor& timer, double seconds, AsyncOperation<T> operation, Completion<T> completion)
{
    auto once = std::make_shared<detail::TimeoutOnce<T>>();
    once->completion = std::move(completion);

    if (!(std::isinf(seconds) && seconds > 0)) {
        TaskHandle handle = timer.postAfter(delayFromSeconds(seconds), [once] {
            if (auto deliver = once->claim()) {
                deliver(Outcome<T>::failure(TimeoutError{}));
                once->stop.request_stop();
            }
        });
        std::lock_guard guard(once->lock);
        once->timer = handle;
    }

    auto finish = [once](Outcome<T> outcome) {
        auto deliver = once->claim();
        if (!deliver)
            return; // late: the deadline already answered
        TaskHandle handle;
        {
            std::lock_guard guard(once->lock);
            handle = once->timer;
        }
        handle.cancel();
        deliver(std::move(outcome));
    };
    try {
        operation(once->stop.get_token(), finish);
    } catch (...) {
        finish(Outcome<T>::failure(std::current_exception()));
    }
}

} // namespace ostrel
