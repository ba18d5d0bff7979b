// Where work runs: a serial queue, the application's main loop or, in tests, a
// manual executor with virtual time. Everything that schedules work or delays
// (monitor, watchdog, timeouts, the service's queue) takes an Executor&.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace ostrel {

// Withdraws one delayed task. Cancelling is best effort: a task that already
// started still runs to its end. Copies share the same task; an empty handle
// (default-constructed) cancels nothing.
class TaskHandle {
public:
    TaskHandle() = default;
    static TaskHandle make();

    void cancel() const;
    bool isCancelled() const;
    explicit operator bool() const { return flag_ != nullptr; }

private:
    explicit TaskHandle(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> flag_;
};

class Executor {
public:
    using Task = std::function<void()>;
    virtual ~Executor() = default;

    // Runs the task later, after the tasks posted before it; never inside post.
    virtual void post(Task task) = 0;
    // Runs the task once the delay has passed (a delay <= 0 means the next
    // turn); tasks due at the same moment run in the order they were posted.
    virtual TaskHandle postAfter(std::chrono::nanoseconds delay, Task task) = 0;
    // Runs the task and returns once it has run. Called from the executor's
    // own thread it runs inline, so it cannot deadlock.
    virtual void sync(Task task) = 0;
    // True on the thread (or inside the tasks) that this executor runs.
    virtual bool isCurrent() const = 0;
};

// A delay in seconds as a duration with no undefined conversion: NaN and
// values <= 0 give 0, values beyond a century (and +infinity) are capped.
std::chrono::nanoseconds delayFromSeconds(double seconds);

// sync() that hands back the task's result (and rethrows its exception).
template <class F>
auto runSync(Executor& executor, F&& f) -> std::invoke_result_t<F&>
{
    using R = std::invoke_result_t<F&>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        executor.sync([&] {
            try {
                f();
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        executor.sync([&] {
            try {
                result.emplace(f());
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace ostrel
