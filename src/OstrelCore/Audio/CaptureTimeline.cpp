/*
 * Converts a running sample count into capture times from an anchored origin. place anchors the
 * first block, pads with bounded silence only after a marked discontinuity, and then advances the
 * count.
 */
#include "OstrelCore/Audio/CaptureTimeline.hpp"

#include <cmath>

namespace ostrel {

// A zero, negative, NaN or infinite rate becomes 0. next then always returns the origin, and no
// silence is ever inserted.
CaptureTimeline::CaptureTimeline(double rate) : rate_(std::isfinite(rate) && rate > 0 ? rate : 0) {}

std::chrono::nanoseconds CaptureTimeline::next() const
{
    if (rate_ <= 0)
        return origin_;
    // At 16000 Hz, 8000 delivered samples place next 0.5 s after the origin.
    return origin_ + std::chrono::nanoseconds(std::llround(double(delivered_) * 1e9 / rate_));
}

CaptureTimeline::Placement CaptureTimeline::place(std::size_t samples, std::chrono::nanoseconds capturedAt)
{
    Placement placement;
    if (!anchored_) {
        anchored_ = true;
        discontinuity_ = false;
        origin_ = capturedAt;
    } else if (discontinuity_) {
        discontinuity_ = false;
        const double gap = std::chrono::duration<double>(capturedAt - next()).count();
        // At 16000 Hz, a 3 s gap gives 48000 silent samples, while a 900 s gap is cut to 600 s and
        // gives 9600000.
        const double longest = std::chrono::duration<double>(longestGap).count();
        // A block the server places earlier than the track has reached adds
        // nothing: samples are never taken back.
        if (rate_ > 0 && gap > 0)
            placement.silence = std::size_t(std::llround(std::min(gap, longest) * rate_));
    }
    delivered_ += std::int64_t(placement.silence);
    placement.start = next();
    delivered_ += std::int64_t(samples);
    return placement;
}

} // namespace ostrel
