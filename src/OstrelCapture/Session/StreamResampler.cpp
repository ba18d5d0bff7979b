/*
 * Wraps one MonoResampler for a whole stream. The constructor builds it only for finite, positive
 * rates below 1e6 whose rounded values differ. A bad rate or a throwing constructor, push or
 * finish makes it pass samples through or return nothing, so callers never get an exception from
 * here.
 */
#include "OstrelCapture/Session/StreamResampler.hpp"

#include "OstrelPlatform/Media/MonoResampler.hpp"

#include <cmath>
#include <exception>

namespace ostrel {

StreamResampler::StreamResampler(double fromRate, double toRate)
{
    // Rates are rounded to whole hertz, so 44100.4 and 44100 count as equal and make a
    // pass-through.
    const bool usable = std::isfinite(fromRate) && std::isfinite(toRate) && fromRate > 0 && toRate > 0
        && fromRate < 1e6 && toRate < 1e6 && std::lround(fromRate) != std::lround(toRate);
    if (!usable)
        return;
    try {
        resampler_ = std::make_unique<MonoResampler>(int(std::lround(fromRate)), int(std::lround(toRate)));
    } catch (const std::exception&) {
        resampler_.reset(); // no converter: pass samples through
    }
}

StreamResampler::~StreamResampler() = default;

std::vector<float> StreamResampler::process(const std::vector<float>& chunk)
{
    if (!resampler_ || chunk.empty())
        return chunk;
    std::vector<float> out;
    out.reserve(chunk.size());
    try {
        resampler_->push(chunk, out);
    } catch (const std::exception&) {
        // The refused block is returned at its source rate, unconverted.
        return chunk;
    }
    return out;
}

std::vector<float> StreamResampler::flush()
{
    std::vector<float> out;
    if (!resampler_)
        return out;
    try {
        resampler_->finish(out);
    } catch (const std::exception&) {
        // A failed finish yields no tail rather than a partial one.
        out.clear();
    }
    return out;
}

} // namespace ostrel
