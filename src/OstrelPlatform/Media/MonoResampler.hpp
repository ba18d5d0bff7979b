// Streaming sample-rate conversion of one float channel. The total output
// length is the input length times the rate ratio, rounded, so that a track's
// duration survives conversion exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ostrel {

class MonoResampler {
public:
    // Throws MediaError when FFmpeg cannot build the converter.
    MonoResampler(int fromRate, int toRate);
    ~MonoResampler();
    MonoResampler(const MonoResampler&) = delete;
    MonoResampler& operator=(const MonoResampler&) = delete;

    // Appends the converted samples available so far to OUT.
    void push(std::span<const float> input, std::vector<float>& out);
    // Drains the converter. Every sample this resampler appended must still be
    // at the end of OUT: the tail is trimmed or padded to the exact length.
    void finish(std::vector<float>& out);

    static int64_t outputLength(int64_t inputLength, int fromRate, int toRate);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrel
