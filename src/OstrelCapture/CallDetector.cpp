/*
 * Runs call detection on timestamped samples. Outside a call, startCheck keeps a window of input
 * activity and credits output time within it, and a call starts once the window is long enough and
 * holds enough output. Inside a call only input counts, and a quiet stretch of endDebounce seconds
 * ends the call. Every ingest stores the sample's time and output flag, which the next start check
 * uses to credit the interval between samples.
 */
#include "OstrelCapture/CallDetector.hpp"

#include <algorithm>

namespace ostrel {

CallDetector::CallDetector(double startDebounce, double outputOverlap, double endDebounce, double startGapTolerance)
    : startDebounce_(startDebounce), outputOverlap_(outputOverlap), endDebounce_(endDebounce),
      startGapTolerance_(startGapTolerance)
{
}

void CallDetector::reset()
{
    inCall_ = false;
    inputActiveSince_.reset();
    outputOverlapInWindow_ = 0;
    lastOutputActive_ = false;
    lastTimestamp_.reset();
    inputQuietSince_.reset();
    lastInputActiveAt_.reset();
}

std::optional<CallDetector::Event> CallDetector::ingest(double t, bool inputActive, bool outputActive)
{
    std::optional<Event> event;
    if (!inCall_) {
        event = startCheck(t, inputActive);
    } else if (inputActive) {
        inputQuietSince_.reset();
    } else {
        if (!inputQuietSince_)
            inputQuietSince_ = t;
        // Quiet is timed from the first quiet sample: with endDebounce 10 and input quiet from
        // t=100, the sample at t>=110 ends the call, and any active sample before then restarts
        // the count.
        if (endDebounce_ <= t - *inputQuietSince_) {
            inCall_ = false;
            inputQuietSince_.reset();
            inputActiveSince_.reset();
            outputOverlapInWindow_ = 0;
            event = Event::callEnded;
        }
    }
    lastTimestamp_ = t;
    lastOutputActive_ = outputActive;
    return event;
}

std::optional<CallDetector::Event> CallDetector::startCheck(double t, bool inputActive)
{
    if (!inputActive) {
        // A short gap keeps the window open; a longer one drops it.
        if (lastInputActiveAt_ && inputActiveSince_ && t - *lastInputActiveAt_ <= startGapTolerance_)
            return std::nullopt;
        inputActiveSince_.reset();
        outputOverlapInWindow_ = 0;
        return std::nullopt;
    }
    lastInputActiveAt_ = t;
    if (!inputActiveSince_) {
        inputActiveSince_ = t; // the interval before this sample is not credited
        outputOverlapInWindow_ = 0;
    } else if (lastTimestamp_ && lastOutputActive_) {
        // The interval since the previous sample counts as output when that sample saw output.
        outputOverlapInWindow_ += std::max(0.0, t - *lastTimestamp_);
    }
    // Example with startDebounce 3, outputOverlap 2, one sample a second, input and output on from
    // t=10: overlap is 0 at t=10 and reaches 3 at t=13, where the window also spans 3, so the call
    // starts at t=13.
    if (t - *inputActiveSince_ >= startDebounce_ && outputOverlapInWindow_ >= outputOverlap_) {
        inCall_ = true;
        inputQuietSince_.reset();
        inputActiveSince_.reset();
        outputOverlapInWindow_ = 0;
        return Event::callStarted;
    }
    return std::nullopt;
}

std::string_view name(CallDetector::Event event)
{
    // Any value other than callStarted is named callEnded.
    return event == CallDetector::Event::callStarted ? "callStarted" : "callEnded";
}

} // namespace ostrel
