#include "OstrelSignal/SpeechChunker.hpp"

#include <cmath>

namespace ostrel::SpeechChunker {
namespace {

constexpr double sampleRate = 16000;

float loudness(const float* block)
{
    float peak = 0;
    for (std::size_t i = 0; i < blockSamples; ++i)
        peak = std::max(peak, std::fabs(block[i]));
    return peak;
}

} // namespace

std::vector<Range> ranges(std::span<const float> samples, const Limits& limits)
{
    const std::size_t n = samples.size();
    std::vector<Range> pieces;
    std::size_t c = 0;
    while (n - c > limits.longest) {
        std::size_t cut = c + limits.searchStart;
        float quietest = loudness(samples.data() + cut);
        for (std::size_t b = cut + blockSamples; b + blockSamples <= c + limits.searchEnd; b += blockSamples) {
            const float value = loudness(samples.data() + b);
            if (value < quietest) {
                quietest = value;
                cut = b;
            }
        }
        pieces.push_back({c, cut});
        c = cut;
    }
    if (n > c)
        pieces.push_back({c, n});
    return pieces;
}

std::vector<Window> split(std::span<const float> samples)
{
    std::vector<Window> windows;
    if (samples.size() < 320)
        return windows;
    for (const auto& [from, to] : ranges(samples, Limits{}))
        windows.push_back(Window{{samples.begin() + from, samples.begin() + to}, double(from) / sampleRate});
    return windows;
}

} // namespace ostrel::SpeechChunker
