// The plain silence test on raw samples: the service uses it to decide
// whether a channel carries any audio at all before transcribing it.
#pragma once

#include <span>

namespace ostrel::AudioEnergy {

// True when no sample's magnitude reaches the threshold (so an empty buffer
// is silent). The service passes 0.01.
bool isSilent(std::span<const float> samples, float peakThreshold);

} // namespace ostrel::AudioEnergy
