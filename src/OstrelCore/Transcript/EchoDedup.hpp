// Removes microphone turns that only repeat what the system channel played:
// the far side's voice leaking from the speakers into the microphone.
#pragma once

#include "OstrelCore/Transcript/TranscriptTurn.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ostrel::EchoDedup {

// The microphone turns that are not echoes, in input order. The merge passes
// 0.5 and 0.7.
std::vector<TranscriptTurn> filterMicEcho(const std::vector<TranscriptTurn>& meTurns,
                                          const std::vector<TranscriptTurn>& systemTurns,
                                          double minOverlapFraction, double minSimilarity);

// The lower-cased words of a text (runs of letters and numbers), NFC keyed.
std::unordered_set<std::string> tokens(std::string_view text);
// 0 when either set is empty; 1 when the smaller set has more than one word
// and lies inside the other; otherwise common words over all words.
double similarity(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b);

} // namespace ostrel::EchoDedup
