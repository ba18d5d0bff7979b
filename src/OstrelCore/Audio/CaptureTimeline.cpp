#include "OstrelCore/Audio/CaptureTimeline.hpp"

#include <cmath>

namespace ostrel {

CaptureTimeline::CaptureTimeline(double rate, std::chrono::nanoseconds start)
    : rate_(std::isfinite(rate) && rate > 0 ? rate : 0), start_(start)
{
}

std::size_t CaptureTimeline::silenceBefore(std::size_t samples, std::chrono::nanoseconds now)
{
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The block ends about now: what should have come before it.
    const auto expected = std::int64_t(std::floor(elapsed * rate_)) - std::int64_t(samples);
    const auto deficit = expected - delivered_;
    const auto allowed = std::int64_t(rate_ * std::chrono::duration<double>(allowance).count());
    std::int64_t silence = 0;
    if (rate_ > 0 && deficit > allowed)
        silence = deficit - std::int64_t(rate_ * std::chrono::duration<double>(latency).count());
    delivered_ += silence + std::int64_t(samples);
    return std::size_t(silence);
}

} // namespace ostrel
