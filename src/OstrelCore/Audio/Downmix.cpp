/*
 * Offers three ways to reduce a block to mono, each returning a new vector: averaging planar
 * buffers, averaging interleaved frames, or keeping channel 0.
 */
#include "OstrelCore/Audio/Downmix.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::Downmix {

std::vector<float> planarMean(std::span<const std::span<const float>> channels)
{
    size_t used = 0;
    size_t length = std::numeric_limits<size_t>::max();
    for (const auto& channel : channels) {
        if (channel.empty())
            continue;
        ++used;
        length = std::min(length, channel.size());
    }
    // When every channel is empty, or none is given, the result is empty.
    if (used == 0)
        return {};
    std::vector<float> out(length, 0.0f);
    for (const auto& channel : channels) {
        if (channel.empty())
            continue;
        for (size_t i = 0; i < length; ++i)
            out[i] += channel[i];
    }
    // A single non-empty buffer is copied unscaled. With two buffers, [1,3] and [3,5,7] give
    // length 2, sums [4,8] and a result of [2,4].
    if (used > 1) {
        const float scale = 1.0f / float(used);
        for (auto& sample : out)
            sample *= scale;
    }
    return out;
}

std::vector<float> interleavedMean(std::span<const float> samples, int channels)
{
    if (channels <= 1)
        return {samples.begin(), samples.end()};
    const size_t width = size_t(channels);
    // Integer division drops a trailing partial frame, so 5 samples in 2 channels give 2 frames.
    const size_t frames = samples.size() / width;
    std::vector<float> out(frames);
    const float scale = 1.0f / float(channels);
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (size_t c = 0; c < width; ++c)
            sum += samples[f * width + c];
        out[f] = sum * scale;
    }
    return out;
}

std::vector<float> firstChannel(std::span<const float> samples, int channels)
{
    if (channels <= 1)
        return {samples.begin(), samples.end()};
    const size_t width = size_t(channels);
    // This uses the same frame-count rule as interleavedMean, and a channel count of 1, 0 or below
    // copies the input.
    std::vector<float> out(samples.size() / width);
    for (size_t f = 0; f < out.size(); ++f)
        out[f] = samples[f * width];
    return out;
}

} // namespace ostrel::Downmix
