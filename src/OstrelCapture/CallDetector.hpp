// Turns once-a-second observations (does something hold the microphone, does
// something play audio) into call start and end events. Never reads a clock:
// each sample carries its time in seconds. The activity monitor runs two, one
// on per-process activity and one on the default devices.
#pragma once

#include <optional>
#include <string_view>

namespace ostrel {

class CallDetector {
public:
    enum class Event { callStarted, callEnded };

    CallDetector(double startDebounce, double outputOverlap, double endDebounce, double startGapTolerance);

    void reset();
    std::optional<Event> ingest(double t, bool inputActive, bool outputActive);

    bool inCall() const { return inCall_; }

private:
    std::optional<Event> startCheck(double t, bool inputActive);

    double startDebounce_;
    double outputOverlap_;
    double endDebounce_;
    double startGapTolerance_;

    bool inCall_ = false;
    std::optional<double> inputActiveSince_;
    double outputOverlapInWindow_ = 0;
    bool lastOutputActive_ = false;
    std::optional<double> lastTimestamp_;
    std::optional<double> inputQuietSince_;
    std::optional<double> lastInputActiveAt_;
};

std::string_view name(CallDetector::Event event);

} // namespace ostrel
