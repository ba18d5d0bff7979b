// Calendar time for time stamps that are stored or shown ("at", "created_at").
// Injected so tests pin the date; ManualWallClock is the test clock.
#pragma once

#include <atomic>
#include <chrono>

namespace ostrel {

class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;

    static const WallClock& system();
};

// A wall clock that only moves when told to; safe to read from any thread.
class ManualWallClock final : public WallClock {
public:
    explicit ManualWallClock(std::chrono::system_clock::time_point start = {}) : now_(start.time_since_epoch().count()) {}
    std::chrono::system_clock::time_point now() const override
    {
        return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now_.load()));
    }
    void set(std::chrono::system_clock::time_point t) { now_.store(t.time_since_epoch().count()); }
    void advance(std::chrono::system_clock::duration d) { now_.fetch_add(d.count()); }

private:
    std::atomic<std::chrono::system_clock::rep> now_;
};

} // namespace ostrel
