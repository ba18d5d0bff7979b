// Cuts long 16 kHz audio into windows of at most 30 s for the engines, each
// cut at the quietest 10 ms block between 23 s and 28 s
// into the window. Windows never overlap and together hold every sample once.
#pragma once

#include <span>
#include <vector>

namespace ostrel::SpeechChunker {

inline constexpr std::size_t maxWindowSamples = 480000;
inline constexpr std::size_t searchStart = 368000;
inline constexpr std::size_t searchEnd = 448000;
inline constexpr std::size_t blockSamples = 160;

struct Window {
    std::vector<float> samples;
    double offsetSeconds = 0; // the window's start in the whole recording
};

// No window for fewer than 320 samples.
std::vector<Window> split(std::span<const float> samples);

} // namespace ostrel::SpeechChunker
