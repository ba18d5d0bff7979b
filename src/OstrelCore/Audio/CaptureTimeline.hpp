// Places a live source's blocks on one clock from the sound server's own
// timing: the first block anchors the track (when its first sample was
// captured, from the stream's latency), and later blocks follow by sample
// count alone. Silence is inserted only after a discontinuity the server
// reported (stream moved or re-created, server restart, suspended device),
// sized from where the server places the next block; late or bursty delivery
// never adds anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ostrel {

class CaptureTimeline {
public:
    // rate: samples per second of the delivered blocks.
    explicit CaptureTimeline(double rate);

    struct Placement {
        std::size_t silence = 0;          // zero samples to deliver ahead of the block
        std::chrono::nanoseconds start{}; // capture time of the block's first sample (after the silence)
    };
    // A block of `samples` whose first sample the server says was captured
    // at `capturedAt` (the reader's clock minus the stream's latency).
    Placement place(std::size_t samples, std::chrono::nanoseconds capturedAt);
    // Samples the server reported missing in-stream (a hole): they count as
    // delivered silence of exactly that length.
    void hole(std::size_t samples) { delivered_ += std::int64_t(samples); }
    // The next block follows a discontinuity: it is placed by its own timing.
    void markDiscontinuity() { discontinuity_ = true; }

    // A later, better report of when the track's first sample was captured:
    // the earliest estimate stands (a report can only lag the capture).
    void refine(std::chrono::nanoseconds origin)
    {
        if (anchored_ && origin < origin_)
            origin_ = origin;
    }

    bool anchored() const { return anchored_; }
    // Samples delivered so far, silence included.
    std::int64_t delivered() const { return delivered_; }
    // Capture time of the next sample to be delivered.
    std::chrono::nanoseconds next() const;

    // A longer stretch of silence than this is never inserted at once (a
    // server clock that jumped): ten minutes.
    static constexpr std::chrono::seconds longestGap{600};

private:
    double rate_;
    bool anchored_ = false;
    bool discontinuity_ = false;
    std::chrono::nanoseconds origin_{};
    std::int64_t delivered_ = 0;
};

} // namespace ostrel
