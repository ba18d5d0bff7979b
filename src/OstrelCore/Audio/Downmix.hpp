// Turns multi-channel capture blocks into the mono blocks the capture
// session records: the mean over channels, or the first channel only.
#pragma once

#include <span>
#include <vector>

namespace ostrel::Downmix {

// One buffer per channel: buffers with no samples are left out, the block is
// as long as the shortest remaining buffer, each sample the mean over them.
std::vector<float> planarMean(std::span<const std::span<const float>> channels);

// Interleaved frames: each output sample is the mean of one frame. With one
// channel (or 0) the samples are copied; fewer samples than channels give an
// empty block; a trailing partial frame is dropped.
std::vector<float> interleavedMean(std::span<const float> samples, int channels);

// Interleaved frames: channel 0 of each frame.
std::vector<float> firstChannel(std::span<const float> samples, int channels);

} // namespace ostrel::Downmix
