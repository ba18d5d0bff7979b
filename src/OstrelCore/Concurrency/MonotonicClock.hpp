// The monotonic time that detection and timers measure in (the system's
// CLOCK_MONOTONIC, which stops while the machine sleeps). Injected so tests
// drive time by hand (ManualExecutor is one).
#pragma once

#include <chrono>

namespace ostrel {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual std::chrono::nanoseconds now() const = 0;
    // now() in seconds, the unit the detectors work in.
    double seconds() const { return std::chrono::duration<double>(now()).count(); }

    // The process-wide system clock (std::chrono::steady_clock).
    static const MonotonicClock& system();
};

} // namespace ostrel
