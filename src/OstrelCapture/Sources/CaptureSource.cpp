#include "OstrelCapture/Sources/CaptureSource.hpp"

#include "OstrelCore/Audio/CaptureTimeline.hpp"
#include "OstrelCore/Concurrency/MonotonicClock.hpp"

namespace ostrel {

std::function<void(std::span<const float>, int)>
monoFrames(CaptureSource::SampleHandler handler, double rate, std::vector<float> (*downmix)(std::span<const float>, int))
{
    if (!handler)
        return {};
    return [handler = std::move(handler), downmix, timeline = CaptureTimeline(rate, MonotonicClock::system().now())](
               std::span<const float> interleaved, int channels) mutable {
        auto block = downmix(interleaved, channels);
        if (block.empty())
            return;
        const auto silence = timeline.silenceBefore(block.size(), MonotonicClock::system().now());
        if (silence > 0)
            block.insert(block.begin(), silence, 0.0f);
        handler(std::move(block));
    };
}

} // namespace ostrel
