// Mel-frequency cepstra of 16 kHz audio on the log-mel front end's 10 ms
// frames, with frame energy and regression deltas. Speaker features for the
// diarizer; the DCT drops c0 so loudness does not pass for a voice.
#pragma once

#include <span>
#include <vector>

namespace ostrel {

struct MelCepstrum {
    int count = 0;               // frames; frame t covers samples [160 t, 160 t + 320)
    int coefficients = 0;        // c1 ... cn per frame
    std::vector<float> cepstra;  // count x coefficients, frame after frame
    std::vector<float> energyDb; // mean power of each frame in dBFS

    // Throws std::runtime_error when the front end cannot be set up.
    static MelCepstrum compute(std::span<const float> samples, int coefficients);
};

// Regression deltas over +-span rows of a rows x width matrix (edges repeated).
std::vector<float> regressionDeltas(const std::vector<float>& rows, int width, int span = 2);

} // namespace ostrel
