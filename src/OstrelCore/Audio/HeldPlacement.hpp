// Where a stream's held frames start, from the timing reports asked while
// they wait. A report can only lag the capture: it lags by however long the
// server's main thread waited for a CPU between taking the stream's latency
// and stamping its reply, so the earliest report stands. A capture's first
// frames go as soon as one report places them (the track's start is refined
// by later ones). Frames after a discontinuity are not refined, and their
// placement decides the track's offset against the other track from then
// on: on a busy machine every report of half a second can lag by a hundred
// milliseconds and more, so they wait for the reports of two seconds.
#pragma once

#include <chrono>
#include <optional>

namespace ostrel {

class HeldPlacement {
public:
    // Reports a resumption waits for: at least this many, over at least
    // this span from the first held frame.
    static constexpr int resumingReports = 8;
    static constexpr std::chrono::seconds resumingSpan{2};

    // The first frame is held from `now`: earlier reports are forgotten.
    void hold(std::chrono::nanoseconds now);
    // A report put the first held frame at `capturedAt`.
    void report(std::chrono::nanoseconds capturedAt);
    // Whether the held frames may be placed at `now`.
    bool settled(bool resuming, std::chrono::nanoseconds now) const;

    std::optional<std::chrono::nanoseconds> earliest() const { return earliest_; }
    int reports() const { return reports_; }

private:
    std::optional<std::chrono::nanoseconds> earliest_;
    int reports_ = 0;
    std::chrono::nanoseconds since_{};
};

} // namespace ostrel
