// Keeps a live source's sample count in step with the clock: when the server
// delivers nothing for a while (a sink that was idle or suspended, a stream
// that starts late, an overrun) the gap is filled with silence, so the
// microphone and system tracks stay aligned in time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ostrel {

class CaptureTimeline {
public:
    // rate: samples per second of the delivered blocks; start: when the
    // source started, on the clock later passed to silenceBefore.
    CaptureTimeline(double rate, std::chrono::nanoseconds start);

    // The number of zero samples to deliver ahead of a block of `samples`
    // that arrives at `now`. Only a gap longer than the allowance is filled,
    // and the usual delivery latency is left in place.
    std::size_t silenceBefore(std::size_t samples, std::chrono::nanoseconds now);

    static constexpr std::chrono::milliseconds allowance{250};
    static constexpr std::chrono::milliseconds latency{100};

private:
    double rate_;
    std::chrono::nanoseconds start_;
    std::int64_t delivered_ = 0;
};

} // namespace ostrel
