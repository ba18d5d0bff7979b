// Cuts long 16 kHz audio into windows of at most 30 s for the engines, each
// cut at the quietest 10 ms block between 23 s and 28 s
// into the window. Windows never overlap and together hold every sample once.
// The same cut, with other lengths, makes longer pieces (ranges, evenRanges).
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

// How long the pieces of a cut may be: at most `longest` samples, each
// piece but the last ending at the quietest block that starts in
// [searchStart, searchEnd) samples into it (searchEnd <= longest).
struct Limits {
    std::size_t longest = SpeechChunker::maxWindowSamples;
    std::size_t searchStart = SpeechChunker::searchStart;
    std::size_t searchEnd = SpeechChunker::searchEnd;
};

struct Range {
    std::size_t from = 0;
    std::size_t to = 0; // one past the last sample
    bool operator==(const Range&) const = default;
};

// The pieces of the samples under `limits`, in order, together holding
// every sample once; none for no samples.
std::vector<Range> ranges(std::span<const float> samples, const Limits& limits);

// Pieces of at most `longest` samples and of near equal length, as many
// as keep equal ones at most `longest - 2 * reach`: each cut at the
// quietest block within `reach` samples of where equal pieces would end,
// nearest to it of equally quiet ones. `reach` is under a sixth of `longest`.
std::vector<Range> evenRanges(std::span<const float> samples, std::size_t longest, std::size_t reach);

} // namespace ostrel::SpeechChunker
