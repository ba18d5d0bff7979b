/*
 * Computes each frame's energy directly from the raw samples. It then feeds the samples to the
 * log-mel front end in blocks and projects each frame's 64 log-mel values onto precomputed cosine
 * rows to get the cepstra. regressionDeltas works on any row-major matrix, such as those cepstra,
 * apart from compute.
 */
#include "OstrelSignal/MelCepstrum.hpp"

#include "OstrelSignal/MelFrontEnd.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel {

namespace {
// Each call spans 5999 * 160 + 320 = 960160 samples.
constexpr int blockFrames = 6000; // one minute of frames per front-end call bounds the memory
}

MelCepstrum MelCepstrum::compute(std::span<const float> samples, int n)
{
    MelCepstrum f;
    f.coefficients = n;
    f.count = MelFrontEnd::frameCount(samples.size());
    f.energyDb.resize(std::size_t(f.count));
    f.cepstra.resize(std::size_t(f.count) * std::size_t(n));
    // Energy uses the front end's 320-sample frame but no window. A constant 1.0 gives 320 / 320 =
    // 1, so 0 dB, and the 1e-12 keeps digital silence finite at -120 dB.
    for (int t = 0; t < f.count; ++t) {
        double sum = 0;
        for (int i = 0; i < MelFrontEnd::fftLength; ++i) {
            const double x = samples[std::size_t(t) * MelFrontEnd::hop + std::size_t(i)];
            sum += x * x;
        }
        f.energyDb[std::size_t(t)] = float(10 * std::log10(sum / MelFrontEnd::fftLength + 1e-12));
    }
    // DCT-II rows c1 ... cn of the 64 log-mel values.
    std::vector<float> dct(std::size_t(n) * MelFrontEnd::bands);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < MelFrontEnd::bands; ++j)
            dct[std::size_t(k) * MelFrontEnd::bands + std::size_t(j)]
                = float(std::cos(std::numbers::pi * (k + 1) * (j + 0.5) / MelFrontEnd::bands));

    MelFrontEnd mel;
    // Blocks overlap by fftLength - hop samples, so each block yields exactly `frames` frames, and
    // its frame t lands at global frame first + t.
    for (int first = 0; first < f.count; first += blockFrames) {
        const int frames = std::min(blockFrames, f.count - first);
        const auto block = samples.subspan(std::size_t(first) * MelFrontEnd::hop,
            std::size_t(frames - 1) * MelFrontEnd::hop + MelFrontEnd::fftLength);
        const auto out = mel.logMel(block);
        for (int t = 0; t < out.frames; ++t) {
            const float* row = out.data.data() + std::size_t(t) * MelFrontEnd::bands;
            float* c = f.cepstra.data() + std::size_t(first + t) * std::size_t(n);
            for (int k = 0; k < n; ++k) {
                const float* basis = dct.data() + std::size_t(k) * MelFrontEnd::bands;
                float acc = 0;
                for (int j = 0; j < MelFrontEnd::bands; ++j)
                    acc += basis[j] * row[j];
                c[k] = acc;
            }
        }
    }
    return f;
}

std::vector<float> regressionDeltas(const std::vector<float>& rows, int width, int span)
{
    // A width of zero or less gives no frames and an all-zero output. A trailing partial row past
    // count * width also stays zero.
    const int count = width > 0 ? int(rows.size()) / width : 0;
    std::vector<float> out(rows.size(), 0.0f);
    double norm = 0;
    // With the default span 2, norm = 2 * (1 + 4) = 10.
    for (int k = 1; k <= span; ++k)
        norm += 2.0 * k * k;
    for (int t = 0; t < count; ++t) {
        float* d = out.data() + std::size_t(t) * std::size_t(width);
        // Rows past either end are clamped, so at t = 0 the row behind is row 0 itself.
        for (int k = 1; k <= span; ++k) {
            const float* ahead = rows.data() + std::size_t(std::min(count - 1, t + k)) * std::size_t(width);
            const float* behind = rows.data() + std::size_t(std::max(0, t - k)) * std::size_t(width);
            for (int j = 0; j < width; ++j)
                d[j] += float(k * (ahead[j] - behind[j]) / norm);
        }
    }
    return out;
}

} // namespace ostrel
