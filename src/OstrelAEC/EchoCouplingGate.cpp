/*
 * Measures echo coupling by averaging both tracks down to about 4 kHz, taking the loudest window
 * of the reference and the same span of the microphone, removing each mean, and scanning lags
 * where the microphone trails the reference. Each lag's dot product is divided by the root of both
 * full-window energies, and the largest absolute value is returned. hasEcho compares that value
 * with a threshold, and loudestWindowStart is also used here on the averaged reference.
 */
#include "OstrelAEC/EchoCouplingGate.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::EchoCouplingGate {
namespace {

// Output length is x.size() / k rounded down, so trailing samples that fill no block are dropped,
// e.g. 100 samples with k = 12 give 8 averages.
std::vector<float> blockAverage(std::span<const float> x, int64_t k)
{
    if (k <= 1)
        return {x.begin(), x.end()};
    const size_t block = size_t(k);
    std::vector<float> out(x.size() / block);
    for (size_t j = 0; j < out.size(); ++j) {
        float sum = 0;
        for (size_t i = 0; i < block; ++i)
            sum += x[j * block + i];
        out[j] = sum / float(k);
    }
    return out;
}

void subtractMean(std::span<float> x)
{
    if (x.empty())
        return;
    double sum = 0;
    for (float v : x)
        sum += v;
    const float mean = float(sum / double(x.size()));
    for (float& v : x)
        v -= mean;
}

// Four independent partial sums keep the loop pipelined without reordering
// anything the compiler may not reorder; double keeps a minute of audio exact enough.
double dot(const float* a, const float* b, size_t n)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += double(a[i]) * b[i];
        s1 += double(a[i + 1]) * b[i + 1];
        s2 += double(a[i + 2]) * b[i + 2];
        s3 += double(a[i + 3]) * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += double(a[i]) * b[i];
    return (s0 + s1) + (s2 + s3);
}

} // namespace

size_t loudestWindowStart(std::span<const float> reference, size_t length)
{
    const size_t n = reference.size();
    if (length >= n)
        return 0;
    // Running energy sums in double: single precision drifts over an hour.
    std::vector<double> energy(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        energy[i + 1] = energy[i] + double(reference[i]) * reference[i];
    // The step is a quarter window, at least 1: 240,000 samples step by 60,000; the strict
    // comparison keeps the earliest of equal windows.
    const size_t step = std::max<size_t>(length, 4) / 4;
    size_t best = 0;
    double bestEnergy = -1;
    for (size_t s = 0; s + length <= n; s += step) {
        const double e = energy[s + length] - energy[s];
        if (e > bestEnergy) {
            bestEnergy = e;
            best = s;
        }
    }
    return best;
}

float peakCorrelation(std::span<const float> near, std::span<const float> reference, int64_t sampleRate,
                      int64_t maxLagMs, int64_t windowSeconds)
{
    if (sampleRate < 1 || near.size() < 2 || reference.size() < 2)
        return 0;
    // Integer decimation factor: 16000 Hz gives 4 and a rate of 4000, 44100 Hz gives 11 and a rate
    // of 4009; below 4000 Hz nothing is averaged.
    const int64_t k = sampleRate >= 4000 ? sampleRate / 4000 : 1;
    const std::vector<float> nearDec = blockAverage(near, k);
    const std::vector<float> refDec = blockAverage(reference, k);
    const size_t n = std::min(nearDec.size(), refDec.size());
    if (n < 2)
        return 0;
    const int64_t rate = sampleRate / k;
    const size_t length = size_t(std::min<int64_t>(std::max<int64_t>(windowSeconds, 1) * rate, int64_t(n)));
    const size_t start = loudestWindowStart(std::span(refDec).first(n), length);

    std::vector<float> a(nearDec.begin() + long(start), nearDec.begin() + long(start + length));
    std::vector<float> b(refDec.begin() + long(start), refDec.begin() + long(start + length));
    subtractMean(a);
    subtractMean(b);
    const double d = std::sqrt(dot(a.data(), a.data(), length) * dot(b.data(), b.data(), length));
    // Also true for NaN, so silent, constant or invalid windows all return 0.
    if (!(d > 1e-9))
        return 0;
    // 250 ms at 4000 Hz gives 1,000 lags, capped at length - 1 so at least one sample overlaps.
    const size_t maxLag = size_t(std::min<int64_t>(rate * std::max<int64_t>(maxLagMs, 0) / 1000, int64_t(length) - 1));
    double best = 0;
    for (size_t lag = 0; lag <= maxLag; ++lag)
        best = std::max(best, std::abs(dot(a.data() + lag, b.data(), length - lag)) / d);
    return float(best);
}

bool hasEcho(std::span<const float> near, std::span<const float> reference, int64_t sampleRate, float threshold)
{
    return peakCorrelation(near, reference, sampleRate) >= threshold;
}

} // namespace ostrel::EchoCouplingGate
