// 64-band log-mel features of 16 kHz audio: 20 ms periodic-Hann frames every
// 10 ms, power spectrum, HTK mel filterbank, clipped natural log. The Russian
// transducer's input; the clustering diarizer builds its cepstra on it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

struct kiss_fftr_state;

namespace ostrel {

class MelFrontEnd {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int fftLength = 320;
    static constexpr int hop = 160;
    static constexpr int bins = fftLength / 2 + 1;
    static constexpr int bands = 64;
    // The front end's value for silence: ln of the lower clip bound 1e-9 in float32.
    static constexpr float silenceValue = -20.7232666015625f;

    struct Output {
        std::vector<float> data; // frames x 64, frame after frame
        int frames = 0;
    };

    // Decodes the tables and creates the DFT setup; throws std::runtime_error
    // when either fails.
    MelFrontEnd();
    ~MelFrontEnd();
    MelFrontEnd(const MelFrontEnd&) = delete;
    MelFrontEnd& operator=(const MelFrontEnd&) = delete;

    // Frame t covers samples [160 t, 160 t + 320); no padding, no centring.
    static int frameCount(std::size_t samples);

    Output logMel(std::span<const float> samples);

    const std::vector<float>& window() const { return window_; }
    const std::vector<float>& filterbank() const { return filterbank_; }

private:
    kiss_fftr_state* setup_ = nullptr;
    std::vector<float> window_;
    std::vector<float> filterbank_;
};

} // namespace ostrel
