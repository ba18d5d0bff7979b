// Synthetic conversations for the diarizer's tests and benchmark: espeak-ng
// and flite voices taking turns, converted to 16 kHz mono float with sox.
#pragma once

#include <string>
#include <vector>

namespace ostrel::test {

struct Turn {
    std::string voice; // espeak-ng voice, e.g. "en+m3", or "flite:" and a flite voice, e.g. "flite:slt"
    std::string text;
};

struct TruthSpan {
    double start = 0;
    double end = 0;
    int speaker = 0; // index of the voice in order of appearance
};

struct Conversation {
    std::vector<float> samples;
    std::vector<TruthSpan> truth; // the audible part of each turn
};

// Turns separated by gapSeconds of silence, with leadSeconds before the first.
Conversation makeConversation(const std::vector<Turn>& turns, double gapSeconds, double leadSeconds = 0.5);

} // namespace ostrel::test
