#include "OstrelApp/Onboarding/DownloadEta.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Differences are taken in seconds as doubles: two far-apart times cannot overflow.
double seconds(std::chrono::nanoseconds t) { return std::chrono::duration<double>(t).count(); }

} // namespace

bool DownloadEta::take(std::chrono::nanoseconds now, double fraction)
{
    // A fraction that is not a number would break the rates' ordering.
    if (!std::isfinite(fraction))
        return false;
    if (!samples.empty()) {
        const EtaSample& last = samples.back();
        if (seconds(now) - seconds(last.t) < 1 || fraction < last.fract)
            return false;
    }
    samples.push_back({now, fraction});
    if (samples.size() > maxSamples)
        samples.erase(samples.begin(), samples.end() - maxSamples);
    if (samples.size() < minSamples)
        return false;

    std::vector<double> rates;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double dt = seconds(samples[i].t) - seconds(samples[i - 1].t);
        if (dt > 0)
            rates.push_back((samples[i].fract - samples[i - 1].fract) / dt);
    }
    const double rate = median(rates);
    // Also false for NaN: nothing moved, so the shown estimate stays.
    if (!(rate > 0))
        return false;
    const double raw = (1 - fraction) / rate;
    secs = secs == 0 ? raw : smoothing * raw + (1 - smoothing) * secs;
    return true;
}

double DownloadEta::median(std::span<const double> values)
{
    if (values.empty())
        return 0;
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

} // namespace ostrel
