/*
 * Greedy transducer decoding over one window's encoder frames, driving TransducerSteps one frame
 * and one token at a time. The decoder network steps only after a non-blank token is accepted, so
 * its output is reused across frames that emit just the blank.
 */
#include "OstrelService/Engines/GigaAM/GigaAMDecoder.hpp"

#include "OstrelService/Engines/EngineCancellation.hpp"

#include <stdexcept>

namespace ostrel::GigaAMDecoder {

std::vector<Emission> decode(TransducerSteps& models, std::span<const float> encoded, int encLen,
    double offsetSeconds, std::stop_token stop)
{
    constexpr int width = TransducerSteps::encoderWidth;
    // Each frame is width floats, so the span must hold at least encLen of them; values past that
    // are ignored.
    if (encLen < 0 || encoded.size() < std::size_t(encLen) * width)
        throw std::invalid_argument("decode: encoder length does not match its output");

    std::vector<Emission> emissions;
    models.resetState();
    int previous = TransducerSteps::blankId; // the blank doubles as the start symbol
    bool haveDecoderOutput = false;

    for (int i = 0; i < encLen; ++i) {
        if (i % cancelCheckInterval == 0)
            throwIfCancelled(stop);
        models.setEncoderFrame(encoded.subspan(std::size_t(i) * width, width));
        // Counts the symbols emitted for this frame; the tenth ends the frame even without a
        // blank.
        int symbols = 1;
        for (;;) {
            if (!haveDecoderOutput) {
                models.decoderStep(previous);
                haveDecoderOutput = true;
            }
            const int k = models.jointArgmax();
            if (k == TransducerSteps::blankId)
                break; // the cached decoder output serves the next frame
            // Each token gets its frame's start time. For example, frame 25 of a window starting
            // at 60 s is stamped 60 + 25 × 0.04 = 61.0 s.
            emissions.push_back({k, offsetSeconds + i * frameSeconds});
            models.acceptState();
            // Forces a fresh decoderStep on this token before the next joint, whether in this
            // frame or the next.
            haveDecoderOutput = false;
            previous = k;
            if (symbols == maxSymbolsPerFrame)
                break;
            ++symbols;
        }
    }
    return emissions;
}

} // namespace ostrel::GigaAMDecoder
