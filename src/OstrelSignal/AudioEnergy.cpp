/*
 * Scans the samples and returns false at the first one whose magnitude reaches the threshold.
 */
#include "OstrelSignal/AudioEnergy.hpp"

#include <cmath>

namespace ostrel::AudioEnergy {

bool isSilent(std::span<const float> samples, float peakThreshold)
{
    for (float sample : samples)
        if (std::fabs(sample) >= peakThreshold)
            return false;
    return true;
}

} // namespace ostrel::AudioEnergy
