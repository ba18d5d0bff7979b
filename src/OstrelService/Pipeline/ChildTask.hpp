// A child operation of a pipeline step: runs one callable on its own named
// thread with its own stop source, linked to the job's. get() waits for it and
// answers its result or rethrows its error; destroying it cancels and joins,
// so no child outlives the step that started it. When the process may not
// start another thread (ThreadRoom, or the kernel refusing), the callable
// runs on the caller's thread inside get() instead, and never runs if get()
// is not called: a job then runs its steps one after the other instead of failing.
#pragma once

#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelPlatform/System/ThreadRoom.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <pthread.h>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

namespace ostrel {

template <class T>
class ChildTask {
public:
    template <class F>
    ChildTask(std::string name, const std::stop_token& parent, F&& work)
        : forward_(parent, Forward{&stop_}), work_(std::forward<F>(work))
    {
        auto room = ThreadRoom::take(1);
        if (room.granted() == 0)
            return;
        try {
            thread_ = std::thread([this, name = std::move(name)] {
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                runWork();
            });
            room.started(1);
            onThread_ = true;
        } catch (const std::system_error&) {
            // The kernel refused the thread: get() runs the work instead.
        }
    }
    ~ChildTask()
    {
        stop_.request_stop();
        if (thread_.joinable())
            thread_.join();
    }
    ChildTask(const ChildTask&) = delete;
    ChildTask& operator=(const ChildTask&) = delete;

    // Whether the work runs on a thread of its own.
    bool started() const { return onThread_; }
    void cancel() { stop_.request_stop(); }
    T get()
    {
        if (thread_.joinable()) {
            thread_.join();
        } else if (!onThread_ && !result_ && !error_) {
            // The work's thread-local settings (its share of the cores) end with it.
            const auto carried = ThreadBudget::carriedByThisThread();
            runWork();
            ThreadBudget::carryOnThisThread(carried);
        }
        if (error_)
            std::rethrow_exception(error_);
        return std::move(*result_);
    }

private:
    void runWork()
    {
        try {
            result_.emplace(work_(stop_.get_token()));
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    struct Forward {
        std::stop_source* target;
        void operator()() const { target->request_stop(); }
    };
    std::stop_source stop_;
    std::stop_callback<Forward> forward_;
    std::function<T(std::stop_token)> work_;
    std::optional<T> result_;
    std::exception_ptr error_;
    bool onThread_ = false;
    std::thread thread_;
};

} // namespace ostrel
