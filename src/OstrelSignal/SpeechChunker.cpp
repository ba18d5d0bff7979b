#include "OstrelSignal/SpeechChunker.hpp"

#include <algorithm>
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

// The quietest of the blocks that start in [from, last] on the grid from
// `from`; of equally quiet ones, the nearest to `nearest`.
std::size_t quietestBlock(std::span<const float> samples, std::size_t from, std::size_t last, std::size_t nearest)
{
    const auto distance = [nearest](std::size_t b) { return b > nearest ? b - nearest : nearest - b; };
    std::size_t cut = from;
    float quietest = loudness(samples.data() + cut);
    for (std::size_t b = from + blockSamples; b <= last; b += blockSamples) {
        const float value = loudness(samples.data() + b);
        if (value < quietest || (value == quietest && distance(b) < distance(cut))) {
            quietest = value;
            cut = b;
        }
    }
    return cut;
}

} // namespace

std::vector<Range> ranges(std::span<const float> samples, const Limits& limits)
{
    const std::size_t n = samples.size();
    std::vector<Range> pieces;
    std::size_t c = 0;
    while (n - c > limits.longest) {
        const std::size_t from = c + limits.searchStart;
        const std::size_t cut = quietestBlock(samples, from, c + limits.searchEnd - blockSamples, from);
        pieces.push_back({c, cut});
        c = cut;
    }
    if (n > c)
        pieces.push_back({c, n});
    return pieces;
}

std::vector<Range> evenRanges(std::span<const float> samples, std::size_t longest, std::size_t reach)
{
    const std::size_t n = samples.size();
    if (n <= longest)
        return n ? std::vector<Range>{{0, n}} : std::vector<Range>{};
    // Equal pieces at most this long stay within the longest however far
    // within reach both their cuts move, and each cut aims at its own even
    // place, so one moved cut never narrows the next one's reach.
    const std::size_t widest = longest - 2 * reach;
    const std::size_t count = (n + widest - 1) / widest;
    std::vector<Range> pieces;
    std::size_t c = 0;
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t target = n * i / count;
        const std::size_t cut = quietestBlock(samples, target - reach, std::min(target + reach, n - blockSamples), target);
        pieces.push_back({c, cut});
        c = cut;
    }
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
