// The model page's remaining-time estimate of one pack's download: at most
// one progress sample a second, the last 20 kept, the median rate between
// neighbours, smoothed. Times are monotonic, so a clock change cannot make a
// rate negative or huge. Pure value logic; the page keeps it in its fields.
#pragma once

#include <chrono>
#include <span>
#include <vector>

namespace ostrel {

struct EtaSample {
    std::chrono::nanoseconds t{0}; // monotonic
    double fract = 0;
    bool operator==(const EtaSample&) const = default;
};

struct DownloadEta {
    static constexpr std::size_t maxSamples = 20;
    static constexpr std::size_t minSamples = 5;
    static constexpr double smoothing = 0.35; // weight of the newest raw estimate

    std::vector<EtaSample> samples; // oldest first
    double secs = 0;                // 0: no estimate yet

    // Takes one progress fraction at `now`; false when the sample was dropped
    // or gave no new estimate (`secs` unchanged).
    bool take(std::chrono::nanoseconds now, double fraction);

    // Sorted middle value; the mean of the two middle ones for an even count; 0 for none.
    static double median(std::span<const double> values);
};

} // namespace ostrel
