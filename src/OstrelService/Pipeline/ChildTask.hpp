// A child operation of a pipeline step: runs one callable on its own named
// thread with its own stop source, linked to the job's. get() waits for it and
// answers its result or rethrows its error; destroying it cancels and joins,
// so no child outlives the step that started it.
#pragma once

#include <exception>
#include <optional>
#include <pthread.h>
#include <stop_token>
#include <string>
#include <thread>

namespace ostrel {

template <class T>
class ChildTask {
public:
    template <class F>
    ChildTask(std::string name, const std::stop_token& parent, F&& work)
        : forward_(parent, Forward{&stop_})
    {
        thread_ = std::thread([this, name = std::move(name), work = std::forward<F>(work)]() mutable {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            try {
                result_.emplace(work(stop_.get_token()));
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    }
    ~ChildTask()
    {
        stop_.request_stop();
        if (thread_.joinable())
            thread_.join();
    }
    ChildTask(const ChildTask&) = delete;
    ChildTask& operator=(const ChildTask&) = delete;

    void cancel() { stop_.request_stop(); }
    T get()
    {
        if (thread_.joinable())
            thread_.join();
        if (error_)
            std::rethrow_exception(error_);
        return std::move(*result_);
    }

private:
    struct Forward {
        std::stop_source* target;
        void operator()() const { target->request_stop(); }
    };
    std::stop_source stop_;
    std::stop_callback<Forward> forward_;
    std::optional<T> result_;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace ostrel
