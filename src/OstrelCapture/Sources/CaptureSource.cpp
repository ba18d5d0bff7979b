/*
 * Adapts a SampleHandler into the interleaved-frame callback that a record stream calls. Each call
 * is downmixed to mono, and only non-empty blocks are passed on, with their capture time converted
 * into the optional CaptureTime.
 */
#include "OstrelCapture/Sources/CaptureSource.hpp"

namespace ostrel {

std::function<void(std::span<const float>, int, std::chrono::nanoseconds)>
monoFrames(CaptureSource::SampleHandler handler, std::vector<float> (*downmix)(std::span<const float>, int))
{
    if (!handler)
        return {};
    return [handler = std::move(handler), downmix](std::span<const float> interleaved, int channels,
                                                   std::chrono::nanoseconds capturedAt) {
        auto block = downmix(interleaved, channels);
        if (!block.empty())
            handler(std::move(block), capturedAt);
    };
}

} // namespace ostrel
