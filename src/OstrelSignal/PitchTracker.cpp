/*
 * Estimates a pitch per 10 ms frame. The 16 kHz input is filtered and halved to 8 kHz, then each
 * requested frame's 30 ms window is correlated with itself at every lag of the pitch range. Frames
 * not requested, too near either edge, silent, or weakly periodic stay 0. Otherwise the shortest
 * lag near the best peak, refined by a parabola, gives the frequency.
 */
#include "OstrelSignal/PitchTracker.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ostrel::PitchTracker {

namespace {

constexpr int rate = 8000;
constexpr int hop = 80;           // 10 ms
constexpr int window = 240;       // 30 ms: two periods of the lowest pitch; a multiple of 8
constexpr int minLag = int(rate / maxHz);
constexpr int maxLag = int(rate / minHz) + 1;
constexpr double voicedCorrelation = 0.7; // a periodic frame correlates above this at its period
constexpr double nearBest = 0.85;         // the shortest lag this close to the best wins (no octave drops)

// Low-pass at 3.4 kHz (windowed sinc) and keep every second sample.
std::vector<float> decimate(std::span<const float> x)
{
    constexpr int taps = 31;
    std::array<float, taps> h{};
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double m = i - (taps - 1) / 2.0;
        // The cutoff is relative to the input rate: 3400 / 16000 = 0.2125 cycles per sample, below
        // the 4 kHz limit of the halved output.
        const double fc = 3400.0 / 16000.0;
        const double sinc = m == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * m) / (std::numbers::pi * m);
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (taps - 1));
        h[std::size_t(i)] = float(sinc * hann);
        sum += sinc * hann;
    }
    for (auto& v : h)
        v = float(v / sum);
    std::vector<float> y(x.size() / 2);
    for (std::size_t n = 0; n < y.size(); ++n) {
        float acc = 0;
        for (int i = 0; i < taps; ++i) {
            // Output n is centred on input sample 2n, and taps outside the input count as zero.
            const std::ptrdiff_t k = std::ptrdiff_t(2 * n) + i - (taps - 1) / 2;
            if (k >= 0 && std::size_t(k) < x.size())
                acc += h[std::size_t(i)] * x[std::size_t(k)];
        }
        y[n] = acc;
    }
    return y;
}

} // namespace

std::vector<float> track(std::span<const float> samples, int frames, const std::vector<bool>& analyse)
{
    std::vector<float> f0(std::size_t(std::max(frames, 0)), 0.0f);
    const auto x = decimate(samples);
    std::array<double, maxLag + 1> r{};
    for (int t = 0; t < frames; ++t) {
        if (std::size_t(t) >= analyse.size() || !analyse[std::size_t(t)])
            continue;
        // Centred on the 16 kHz frame's centre, 160 t + 160.
        const std::ptrdiff_t start = std::ptrdiff_t(hop) * t + hop - window / 2;
        // The window plus the longest lag must fit, so frames near the end also stay 0.
        if (start < 0 || std::size_t(start + window + maxLag) > x.size())
            continue;
        const float* a = x.data() + start;
        double e0 = 0;
        for (int i = 0; i < window; ++i)
            e0 += double(a[i]) * a[i];
        if (e0 <= 1e-9)
            continue;
        // el is the energy of the window shifted by the current lag. Each later lag adds the
        // entering sample and removes the leaving one rather than summing anew.
        double el = 0;
        for (int i = 0; i < window; ++i)
            el += double(a[minLag + i]) * a[minLag + i];
        double best = 0;
        for (int lag = minLag; lag <= maxLag; ++lag) {
            if (lag > minLag) // slide the lagged window's energy
                el += double(a[lag + window - 1]) * a[lag + window - 1] - double(a[lag - 1]) * a[lag - 1];
            // Eight running sums let the compiler vectorise the product.
            std::array<float, 8> part{};
            const float* b = a + lag;
            for (int i = 0; i < window; i += 8)
                for (int k = 0; k < 8; ++k)
                    part[std::size_t(k)] += a[i + k] * b[i + k];
            double dot = 0;
            for (float p : part)
                dot += p;
            // Dividing by both energies makes the score independent of loudness, and a silent
            // lagged window scores 0.
            r[std::size_t(lag)] = el > 1e-12 ? dot / std::sqrt(e0 * el) : 0.0;
            best = std::max(best, r[std::size_t(lag)]);
        }
        if (best < voicedCorrelation)
            continue;
        // Takes the first interior local maximum reaching 0.85 of the best. With best = 0.9, a
        // shorter-lag peak of 0.765 wins. If no interior lag qualifies, the frame stays 0.
        for (int lag = minLag + 1; lag < maxLag; ++lag) {
            const double c = r[std::size_t(lag)];
            if (c >= nearBest * best && c >= r[std::size_t(lag - 1)] && c >= r[std::size_t(lag + 1)]) {
                // Parabolic refinement of the peak.
                const double l = r[std::size_t(lag - 1)], rr = r[std::size_t(lag + 1)];
                const double denom = l - 2 * c + rr;
                // The vertex offset is used only when the three points curve downward, and it is
                // held within half a lag.
                const double shift = denom < 0 ? std::clamp(0.5 * (l - rr) / denom, -0.5, 0.5) : 0.0;
                // Lag 40 with shift 0 gives 8000 / 40 = 200 Hz.
                f0[std::size_t(t)] = float(rate / (lag + shift));
                break;
            }
        }
    }
    return f0;
}

} // namespace ostrel::PitchTracker
