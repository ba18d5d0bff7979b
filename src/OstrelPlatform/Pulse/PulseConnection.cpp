/*
 * Keeps one client context to the sound server alive on its own threaded mainloop and lets other
 * threads use it synchronously. The constructor starts the loop, connects and waits up to 5 s for
 * the context to become ready or fail. stateCallback then drives the rest: on ready it subscribes
 * and calls onReady; on failure it calls onLost and arms a one-shot timer whose callback runs
 * connectLocked, which replaces the context. Outside threads go through run, withLock and
 * awaitLocked, which hold the loop lock and sleep in waitLocked until a state or operation
 * callback signals the loop. The Locked methods expect the loop lock held, either by the caller or
 * because they run as loop callbacks.
 */
#include "OstrelPlatform/Pulse/PulseConnection.hpp"

#include <stdexcept>

namespace ostrel {
namespace {

// While the server is away a capture loses audio: retry often for the first
// minute (a restart takes about a second), then settle to a slower pace.
constexpr pa_usec_t quickReconnectInterval = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t slowReconnectInterval = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t quickReconnectFor = 60 * PA_USEC_PER_SEC;

// Wall-clock microseconds from the same clock that the mainloop's absolute time events use.
pa_usec_t nowUsec()
{
    timeval tv{};
    pa_gettimeofday(&tv);
    return pa_timeval_load(&tv);
}

// Turns an absolute microsecond time back into the timeval that time_new takes.
timeval atUsec(pa_usec_t when)
{
    timeval tv{};
    pa_timeval_store(&tv, when);
    return tv;
}

// Lives on waitLocked's stack; expired is set on the loop thread and read by the waiter under the
// loop lock.
struct WaitTimer {
    pa_threaded_mainloop* loop;
    bool expired = false;
};

void waitTimerFired(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata)
{
    auto* timer = static_cast<WaitTimer*>(userdata);
    timer->expired = true;
    // Wakes the waiter so it can see that the timeout has passed.
    pa_threaded_mainloop_signal(timer->loop, 0);
}

// Operation state callback: userdata is the loop itself, so any change to the operation's state
// wakes waiters.
void signalLoop(pa_operation*, void* loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

} // namespace

PulseConnection::PulseConnection(std::string clientName, std::string server, std::string threadName,
                                 Handlers handlers)
    : clientName_(std::move(clientName)), server_(std::move(server)), handlers_(std::move(handlers))
{
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        throw std::runtime_error("pa_threaded_mainloop_new failed");
    pa_threaded_mainloop_set_name(loop_, threadName.c_str());
    // The destructor will not run after a throw, so the loop must be freed here.
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("pa_threaded_mainloop_start failed");
    }
    pa_threaded_mainloop_lock(loop_);
    connectLocked();
    // Give the first connection a moment so callers' first queries see it.
    waitLocked(
        [this] {
            // context_ is null when pa_context_new failed; that counts as failed so the wait ends
            // at once instead of after 5 s.
            const auto state = context_ ? pa_context_get_state(context_) : PA_CONTEXT_FAILED;
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        std::chrono::seconds(5));
    pa_threaded_mainloop_unlock(loop_);
}

PulseConnection::~PulseConnection()
{
    pa_threaded_mainloop_lock(loop_);
    // Set first so that a state change during teardown neither calls onLost nor arms a new
    // reconnect.
    shuttingDown_ = true;
    if (reconnectTimer_) {
        pa_threaded_mainloop_get_api(loop_)->time_free(reconnectTimer_);
        reconnectTimer_ = nullptr;
    }
    if (context_) {
        // Callbacks are cleared before disconnecting so stateCallback never sees this context
        // terminate.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    // The context is unreffed only after the loop thread has stopped, so no callback can still
    // reach it.
    pa_threaded_mainloop_stop(loop_);
    if (context_)
        pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::connectLocked()
{
    // The old context is detached and released before its replacement is made, and stateCallback
    // also rejects any context that is not context_.
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Stamped before the attempt so that the next retry delay counts from when this attempt
    // started.
    lastAttempt_ = nowUsec();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName_.c_str());
    if (!context_) {
        scheduleReconnectLocked();
        return;
    }
    pa_context_set_state_callback(context_, &PulseConnection::stateCallback, this);
    pa_context_set_subscribe_callback(context_, &PulseConnection::subscribeCallback, this);
    // An empty server string passes null, which picks the default server; NOAUTOSPAWN keeps the
    // client from starting a server itself.
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr)
        < 0) {
        lastError_ = pa_context_errno(context_);
        scheduleReconnectLocked();
    }
}

void PulseConnection::scheduleReconnectLocked()
{
    // At most one reconnect timer is pending at a time, and none is armed during teardown.
    if (shuttingDown_ || reconnectTimer_)
        return;
    auto* api = pa_threaded_mainloop_get_api(loop_);
    if (awaySince_ == 0)
        awaySince_ = nowUsec();
    // Example: away since t=0 and now t=30 s gives quick, so the next try is lastAttempt_+250 ms;
    // at t=61 s it is lastAttempt_+2 s.
    const bool quick = nowUsec() - awaySince_ < quickReconnectFor;
    const auto tv = atUsec(lastAttempt_ + (quick ? quickReconnectInterval : slowReconnectInterval));
    reconnectTimer_ = api->time_new(
        api, &tv,
        [](pa_mainloop_api* a, pa_time_event* event, const timeval*, void* userdata) {
            auto* self = static_cast<PulseConnection*>(userdata);
            // One-shot: the event frees itself and clears the pointer so that a later failure can
            // arm a new timer.
            a->time_free(event);
            self->reconnectTimer_ = nullptr;
            if (!self->shuttingDown_)
                self->connectLocked();
        },
        this);
}

void PulseConnection::stateCallback(pa_context* context, void* userdata)
{
    auto* self = static_cast<PulseConnection*>(userdata);
    if (context != self->context_)
        return;
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        self->lastError_ = 0;
        // Resetting awaySince_ makes the next outage start again with a quick minute.
        self->awaySince_ = 0;
        if (self->handlers_.subscribe != PA_SUBSCRIPTION_MASK_NULL) {
            // Fire-and-forget: the operation is released without waiting for its result.
            if (auto* op = pa_context_subscribe(context, self->handlers_.subscribe, nullptr, nullptr))
                pa_operation_unref(op);
        }
        if (self->handlers_.onReady)
            self->handlers_.onReady(context);
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        self->lastError_ = pa_context_errno(context);
        if (!self->shuttingDown_) {
            if (self->handlers_.onLost)
                self->handlers_.onLost();
            self->scheduleReconnectLocked();
        }
    }
    // Wakes the constructor's wait and any other waiter that watches the context state.
    pa_threaded_mainloop_signal(self->loop_, 0);
}

void PulseConnection::subscribeCallback(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                                        void* userdata)
{
    auto* self = static_cast<PulseConnection*>(userdata);
    if (context == self->context_ && self->handlers_.onEvent)
        self->handlers_.onEvent(context, type, index);
}

// Caller holds the lock on a thread other than the loop's; pa_threaded_mainloop_wait drops the
// lock while sleeping, and done() is checked again after every wakeup.
bool PulseConnection::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    if (done())
        return true;
    auto* api = pa_threaded_mainloop_get_api(loop_);
    WaitTimer timer{loop_};
    // Example: a 5000 ms timeout becomes now + 5,000,000 µs.
    const auto tv = atUsec(nowUsec() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    auto* event = api->time_new(api, &tv, &waitTimerFired, &timer);
    while (!done() && !timer.expired)
        pa_threaded_mainloop_wait(loop_);
    // The timer is freed before returning, so its callback can never touch this stack frame's
    // WaitTimer.
    api->time_free(event);
    return done();
}

void PulseConnection::signal()
{
    pa_threaded_mainloop_signal(loop_, 0);
}

bool PulseConnection::awaitLocked(pa_operation* operation, std::chrono::milliseconds timeout)
{
    if (!operation)
        return false;
    // The context is captured so that a reconnect, which replaces context_, counts as the
    // connection being lost.
    pa_context* context = context_;
    pa_operation_set_state_callback(operation, &signalLoop, loop_);
    const auto alive = [&] { return context == context_ && pa_context_get_state(context) == PA_CONTEXT_READY; };
    waitLocked([&] { return !alive() || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    const bool ok = alive() && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // A still-running operation is cancelled so that its callback cannot write into the caller's
    // data after this call returns.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return ok;
}

bool PulseConnection::run(const Starter& start, std::chrono::milliseconds timeout)
{
    // Waiting on the loop thread would block the very loop that must answer.
    if (pa_threaded_mainloop_in_thread(loop_))
        return false;
    bool ok = false;
    pa_threaded_mainloop_lock(loop_);
    pa_context* context = context_;
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) {
        auto operations = start(context);
        // An empty list counts as a failure; a null entry also fails the call, but the other
        // operations are still watched and released.
        bool issued = !operations.empty();
        for (auto* op : operations) {
            issued = issued && op != nullptr;
            // Wakes the wait below when the operation completes or is cancelled.
            if (op)
                pa_operation_set_state_callback(op, &signalLoop, loop_);
        }
        const auto alive = [&] { return context == context_ && pa_context_get_state(context) == PA_CONTEXT_READY; };
        const auto finished = [&] {
            if (!alive())
                return true;
            for (auto* op : operations)
                if (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                    return false;
            return true;
        };
        if (issued)
            waitLocked(finished, timeout);
        ok = issued && alive();
        for (auto* op : operations) {
            if (!op)
                continue;
            pa_operation_set_state_callback(op, nullptr, nullptr);
            if (pa_operation_get_state(op) != PA_OPERATION_DONE) {
                ok = false;
                // A cancelled operation never calls back into the caller's
                // (stack) state again.
                pa_operation_cancel(op);
            }
            pa_operation_unref(op);
        }
    }
    pa_threaded_mainloop_unlock(loop_);
    return ok;
}

void PulseConnection::withLock(const std::function<void(pa_context*)>& body)
{
    // On the loop thread the lock is already held by the loop, so body gets null and no lock is
    // taken.
    if (pa_threaded_mainloop_in_thread(loop_)) {
        body(nullptr);
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    pa_context* context = context_ && pa_context_get_state(context_) == PA_CONTEXT_READY ? context_ : nullptr;
    body(context);
    pa_threaded_mainloop_unlock(loop_);
}

bool PulseConnection::connected()
{
    bool result = false;
    withLock([&](pa_context* context) { result = context != nullptr; });
    return result;
}

int PulseConnection::lastError()
{
    int error = 0;
    // On the loop thread the lock is already held, so the field is read directly.
    if (pa_threaded_mainloop_in_thread(loop_))
        return lastError_;
    pa_threaded_mainloop_lock(loop_);
    error = lastError_;
    pa_threaded_mainloop_unlock(loop_);
    return error;
}

} // namespace ostrel
