#include "OstrelCapture/Sources/CaptureSource.hpp"

#include "OstrelCore/Audio/CaptureTimeline.hpp"
#include "OstrelCore/Concurrency/MonotonicClock.hpp"

namespace ostrel {

std::vector<float> withLeadingSilence(CaptureTimeline& timeline, std::vector<float> block)
{
    const auto silence = timeline.silenceBefore(block.size(), MonotonicClock::system().now());
    if (silence > 0)
        block.insert(block.begin(), silence, 0.0f);
    return block;
}

} // namespace ostrel
