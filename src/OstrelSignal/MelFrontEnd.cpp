/*
 * Decodes the window and filterbank tables once per object and checks their sizes. Each 320-sample
 * frame then becomes a windowed real DFT, a 161-bin power spectrum, a product with the filterbank,
 * and clipped logs. The object owns its KissFFT setup, which is why copying is deleted.
 */
#include "OstrelSignal/MelFrontEnd.hpp"

#include "OstrelSignal/MelTables.hpp"

#include <kiss_fftr.h>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ostrel {

MelFrontEnd::MelFrontEnd()
    : window_(MelTables::decodeFloats(MelTables::windowBase64))
    , filterbank_(MelTables::decodeFloats(MelTables::filterbankBase64))
{
    // The filterbank must hold 161 * 64 = 10304 values and the window 320. Otherwise construction
    // throws before the DFT setup exists.
    if (window_.size() != std::size_t(fftLength) || filterbank_.size() != std::size_t(bins * bands))
        throw std::runtime_error("front-end table has the wrong size");
    setup_ = kiss_fftr_alloc(fftLength, 0, nullptr, nullptr);
    if (!setup_)
        throw std::runtime_error("cannot create the DFT setup");
}

MelFrontEnd::~MelFrontEnd()
{
    kiss_fftr_free(setup_);
}

int MelFrontEnd::frameCount(std::size_t samples)
{
    if (samples < std::size_t(fftLength))
        return 0;
    // 16000 samples give (16000 - 320) / 160 + 1 = 99 frames, and a tail shorter than a hop is
    // dropped.
    return int((samples - fftLength) / hop + 1);
}

MelFrontEnd::Output MelFrontEnd::logMel(std::span<const float> samples)
{
    Output out;
    out.frames = frameCount(samples.size());
    if (out.frames == 0)
        return out;

    using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    std::vector<float> frame(fftLength);
    std::vector<kiss_fft_cpx> spectrum(bins);
    RowMatrix power(out.frames, bins);

    for (int t = 0; t < out.frames; ++t) {
        const float* x = samples.data() + std::size_t(t) * hop;
        for (int n = 0; n < fftLength; ++n)
            frame[n] = x[n] * window_[n];
        // KissFFT returns the plain, unscaled X[k] for k = 0 ... 160.
        kiss_fftr(setup_, frame.data(), spectrum.data());
        float* row = power.row(t).data();
        for (int k = 0; k < bins; ++k) {
            const float re = spectrum[k].r;
            const float im = spectrum[k].i;
            const float magnitude = std::sqrt(re * re + im * im);
            row[k] = magnitude * magnitude;
        }
    }

    // The filterbank is viewed in place as 161 x 64 row-major, so power (frames x 161) times it
    // gives frames x 64.
    const Eigen::Map<const RowMatrix> bank(filterbank_.data(), bins, bands);
    RowMatrix mel = power * bank;

    out.data.resize(std::size_t(out.frames) * bands);
    const float* m = mel.data();
    // The clamp keeps the log finite, and empty bands come out as silenceValue.
    for (std::size_t i = 0; i < out.data.size(); ++i)
        out.data[i] = std::log(std::clamp(m[i], 1e-9f, 1e9f));
    return out;
}

} // namespace ostrel
