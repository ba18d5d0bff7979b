// Converts one stream of mono blocks to 16 kHz for the capture session. One
// resampler lives for the whole stream and carries its filter state from
// block to block, so the track neither drifts nor clicks at block edges.
#pragma once

#include <memory>
#include <vector>

namespace ostrel {

class MonoResampler;

class StreamResampler {
public:
    // Rates that are equal or not positive make a pass-through.
    StreamResampler(double fromRate, double toRate);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    bool isPassThrough() const { return !resampler_; }
    // The converted samples available so far. A block the converter refuses
    // is passed on unchanged.
    std::vector<float> process(const std::vector<float>& chunk);
    // The converter's tail at the end of the stream (empty for a pass-through).
    std::vector<float> flush();

private:
    std::unique_ptr<MonoResampler> resampler_;
};

} // namespace ostrel
