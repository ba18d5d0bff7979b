// One client connection to the sound server with its own threaded mainloop:
// synchronous operations for other threads, a subscription for server events,
// and reconnection after the server went away (every 250 ms for the first
// minute away, then every 2 s).
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class PulseConnection {
public:
    struct Handlers {
        // Both run on the mainloop thread with the mainloop locked.
        std::function<void(pa_context*)> onReady;  // after (re)connecting
        std::function<void()> onLost;              // the server went away
        std::function<void(pa_context*, pa_subscription_event_type_t, uint32_t)> onEvent;
        pa_subscription_mask_t subscribe = PA_SUBSCRIPTION_MASK_NULL;
    };

    // server: empty = the default (PULSE_SERVER, then the session's server).
    // threadName: the mainloop thread's name (at most 15 characters show).
    PulseConnection(std::string clientName, std::string server, std::string threadName,
                    Handlers handlers);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Issues operations with the mainloop locked and waits until every one
    // completed. False when not connected, when the server went away or did
    // not answer within `timeout`, or when called on the mainloop thread
    // (waiting there would hang the loop).
    using Starter = std::function<std::vector<pa_operation*>(pa_context*)>;
    bool run(const Starter& start, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Runs `body` with the mainloop locked and the context (null when not
    // connected). Not on the mainloop thread.
    void withLock(const std::function<void(pa_context*)>& body);

    // Waits with the mainloop locked (inside withLock) until `done` holds or
    // `timeout` passes; mainloop callbacks must call signal(). Returns done().
    bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Inside withLock: waits for one operation (taking it over) and reports
    // whether it completed while the connection stayed up.
    bool awaitLocked(pa_operation* operation, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void signal();

    bool connected();
    pa_threaded_mainloop* mainloop() const { return loop_; }
    int lastError(); // the context's error code, 0 when none

private:
    static void stateCallback(pa_context* context, void* self);
    static void subscribeCallback(pa_context* context, pa_subscription_event_type_t type,
                                  uint32_t index, void* self);
    void connectLocked();
    void scheduleReconnectLocked();

    std::string clientName_;
    std::string server_;
    Handlers handlers_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* reconnectTimer_ = nullptr;
    pa_usec_t lastAttempt_ = 0;
    pa_usec_t awaySince_ = 0; // when the server was last found away; 0 = connected
    bool shuttingDown_ = false;
    int lastError_ = 0;
};

} // namespace ostrel
