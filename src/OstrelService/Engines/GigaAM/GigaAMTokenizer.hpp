// Turns the Russian transducer's timed token ids into words ("▁" starts a
// word) and the words into timed segments broken at pauses, with groups over
// 12 s split at their largest gap. One window at a time.
#pragma once

#include "OstrelCore/Transcript/Segment.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMDecoder.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct GigaAMTokenizer {
    struct Word {
        std::string text;
        double start = 0;
        double end = 0;
        bool operator==(const Word&) const = default;
    };

    static constexpr std::string_view wordStart = "\u2581";
    static constexpr double tokenSeconds = 0.04;
    static constexpr double sentenceGap = 0.35;
    static constexpr double pauseGap = 0.9;
    static constexpr double longestSegment = 12.0;

    std::vector<std::string> pieces; // index = token id

    // The contents of "tokens.json": a JSON array of strings. Throws
    // std::runtime_error when the text is not one.
    static GigaAMTokenizer fromJSON(std::string_view json);

    // Ids below 1 or past the last piece are ignored.
    std::vector<Word> words(std::span<const GigaAMDecoder::Emission> tokens) const;
    static std::vector<Segment> segments(const std::vector<Word>& words);
};

} // namespace ostrel
