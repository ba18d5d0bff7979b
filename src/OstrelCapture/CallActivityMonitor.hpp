// The live sensor of call detection. On its own serial queue it samples the
// per-process audio activity once a second and whenever the default devices
// change or start or stop running, and turns the samples into call start and
// end events for the capture coordinator. Idle mode: a per-process detector
// decides and a device-level shadow detector runs beside it (disagreements go
// to DetectionStats; the shadow is the backstop when no process can be seen
// holding the microphone). Recording mode: follows the microphone holders
// and reports the call application letting go of it and taking it again.
#pragma once

#include "OstrelCapture/CallDetector.hpp"
#include "OstrelCapture/DetectionTuning.hpp"
#include "OstrelPlatform/Audio/AudioSystem.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class Executor;
class MonotonicClock;
class UserDefaults;
class WallClock;

class CallActivityMonitor {
public:
    struct Attribution {
        std::string appId;
        std::optional<std::string> name;
        bool operator==(const Attribution&) const = default;
    };

    // What the monitor runs on. Null members take the system's: its own
    // serial queue "com.vendrix.ostrel.callmonitor", the monotonic clock, the
    // wall clock and this process's id. The queue and the clock must agree
    // (a ManualExecutor is both). `audio` and `defaults` must outlive the monitor.
    struct Environment {
        AudioSystem& audio;
        UserDefaults& defaults; // detection statistics are loaded and saved here
        std::shared_ptr<Executor> queue = nullptr;
        const MonotonicClock* clock = nullptr;
        const WallClock* wallClock = nullptr;
        std::optional<int32_t> selfPID = std::nullopt;
    };

    using EventHandler = std::function<void(CallDetector::Event)>;

    CallActivityMonitor(const DetectionTuning& tuning, Environment environment);
    // Removes whatever listeners are still installed.
    ~CallActivityMonitor();
    CallActivityMonitor(const CallActivityMonitor&) = delete;
    CallActivityMonitor& operator=(const CallActivityMonitor&) = delete;

    // Called on the monitor's queue. Set before start().
    void setOnEvent(EventHandler handler);

    // Synchronous on the queue (inline when called from it). Idempotent.
    void start();
    void stop();
    std::optional<Attribution> currentCallAttribution();
    bool externalCallOutputActive();

    // Asynchronous on the queue.
    void setRecording(bool recording);
    void resetDetector();

    static constexpr const char* queueLabel = "com.vendrix.ostrel.callmonitor";

private:
    struct State;
    std::shared_ptr<Executor> queue_;
    std::shared_ptr<State> state_;
};

} // namespace ostrel
