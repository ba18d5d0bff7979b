// How many windows one Russian engine call runs at once ("lanes"): sized by
// the threads it may use, by the precision its encoder computes in (each
// window in flight holds its own activations) and by the memory available.
// The engine asks once per call; the rule is here so it is written once.
#pragma once

#include "OstrelPlatform/ML/ComputePrecision.hpp"

#include <cstdint>

namespace ostrel::GigaAMLanes {

// What a call's windows in flight may hold at most: four bfloat16 windows,
// so the two channels of a call in float32 stay near the bfloat16 peak the
// memory gate's 1.2 GB was set for.
inline constexpr std::uint64_t callBudgetBytes = 200'000'000;

// The activations one 30 s window holds while it is encoded, by the
// precision the encoder computes in.
std::uint64_t windowBytes(ml::ComputePrecision precision);

// Windows at once: at most `most` (the engine's setting, cut to the call's
// window count) and `threads` (a lane needs one), and only as many as fit
// in the smaller of callBudgetBytes and a quarter of availableBytes (two
// channels at once leave half of what was available to the rest of the
// machine); at least one.
int windowsAtOnce(int most, int threads, ml::ComputePrecision precision, std::uint64_t availableBytes);

} // namespace ostrel::GigaAMLanes
