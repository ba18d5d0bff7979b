// Fundamental frequency of 16 kHz speech per 10 ms frame (the log-mel front
// end's framing) by normalised cross-correlation at 8 kHz. Pitch separates
// many pairs of voices whose spectral envelopes lie close together.
#pragma once

#include <span>
#include <vector>

namespace ostrel::PitchTracker {

constexpr double minHz = 60;
constexpr double maxHz = 400;

// f0 in Hz of each frame, 0 where the frame is unvoiced or not asked for
// (analyse[t] false). frames: how many frames to report.
std::vector<float> track(std::span<const float> samples, int frames, const std::vector<bool>& analyse);

} // namespace ostrel::PitchTracker
