// The labelled seconds slider of the Recording and Transcription tabs. The
// control works in step indices 0 ... (max - min) / step; a value it reports
// is rounded half away from zero and stored once per change of the integer.
// Building the row never writes: a stored value outside the range (no field
// is clamped) puts the slider at its end and keeps the stored number in the
// value text until the user moves the slider.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ostrel {

class SliderRowModel {
public:
    SliderRowModel(int64_t min, int64_t max, int64_t step, std::function<int64_t()> read,
                   std::function<void(int64_t)> write);

    int64_t minimum() const { return min_; }
    int64_t maximum() const { return max_; }
    int64_t step() const { return step_; }
    int positions() const;           // the last step index
    int position() const;            // the stored value's index, at an end when outside
    int64_t secondsAt(int position) const;
    int64_t value() const { return read_(); }

    // The control reports a value (seconds, maybe fractional); returns whether
    // it was written.
    bool controlReported(double seconds);
    bool positionChanged(int position) { return controlReported(double(secondsAt(position))); }

    // "%lld %@" with the value and the unit word, from the app table.
    std::string valueText() const;

private:
    int64_t min_, max_, step_;
    std::function<int64_t()> read_;
    std::function<void(int64_t)> write_;
};

} // namespace ostrel
