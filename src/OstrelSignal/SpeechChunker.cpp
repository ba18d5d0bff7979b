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

Window makeWindow(std::span<const float> samples, std::size_t from, std::size_t to)
{
    return Window{{samples.begin() + from, samples.begin() + to}, double(from) / sampleRate};
}

} // namespace

std::vector<Window> split(std::span<const float> samples)
{
    const std::size_t n = samples.size();
    std::vector<Window> windows;
    if (n < 320)
        return windows;
    if (n <= maxWindowSamples) {
        windows.push_back(makeWindow(samples, 0, n));
        return windows;
    }
    std::size_t c = 0;
    for (;;) {
        std::size_t cut = c + searchStart;
        float quietest = loudness(samples.data() + cut);
        for (std::size_t b = c + searchStart + blockSamples; b < c + searchEnd; b += blockSamples) {
            const float value = loudness(samples.data() + b);
            if (value < quietest) {
                quietest = value;
                cut = b;
            }
        }
        windows.push_back(makeWindow(samples, c, cut));
        if (n - cut > maxWindowSamples) {
            c = cut;
            continue;
        }
        windows.push_back(makeWindow(samples, cut, n));
        return windows;
    }
}

} // namespace ostrel::SpeechChunker
