// How strongly the system audio of a recording leaks into its microphone track:
// the peak normalised cross-correlation, microphone lagging, over the loudest
// window of the reference. The recorded pipeline logs it with a verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::EchoCouplingGate {

inline constexpr float defaultThreshold = 0.15f;

// 0 for degenerate input (no rate, fewer than 2 samples, silent or constant windows).
float peakCorrelation(std::span<const float> near, std::span<const float> reference, int64_t sampleRate,
                      int64_t maxLagMs = 250, int64_t windowSeconds = 60);

// peakCorrelation with 250 ms and 60 s, at least THRESHOLD (false for NaN).
bool hasEcho(std::span<const float> near, std::span<const float> reference, int64_t sampleRate,
             float threshold = defaultThreshold);

// The start of the first window of LENGTH samples, stepped by a quarter window,
// holding the most energy of REFERENCE (0 when LENGTH covers it all).
size_t loudestWindowStart(std::span<const float> reference, size_t length);

} // namespace ostrel::EchoCouplingGate
