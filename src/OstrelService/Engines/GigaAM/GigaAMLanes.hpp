// How many windows one Russian engine call runs at once ("lanes"): sized by
// the cores of the job, by the precision its encoder computes in (each window
// in flight holds its own activations) and by the memory really free once the
// networks and the decoded audio are resident. The engine asks once per call
// for the most lanes, and before every window for the lanes its live share of
// the cores keeps busy; the rule is here so it is written once.
#pragma once

#include "OstrelPlatform/ML/ComputePrecision.hpp"

#include <cstdint>

namespace ostrel::GigaAMLanes {

// The activations one 30 s window holds while it is encoded, by the
// precision the encoder computes in.
std::uint64_t windowBytes(ml::ComputePrecision precision);

// The most windows a call runs at once: at most `most` (the engine's setting,
// cut to the call's window count) and `cores` (the job's cores: a lane needs
// one), and only as many as fit in a quarter of `availableBytes`, read after
// the networks and the audio are in memory (the two channels of a call at
// once leave half of it to the diarizer and the rest of the machine); at
// least one. No fixed budget: a machine with room runs as wide as its cores.
// When the free memory cannot be read (MemorySnapshot::unknownAvailable),
// at most `lanesWithoutMemoryReading`: nothing then says the room is there.
inline constexpr int lanesWithoutMemoryReading = 2;
int windowsAtOnce(int most, int cores, ml::ComputePrecision precision, std::uint64_t availableBytes);

// The lanes that work now: as many as the call's live share of threads keeps
// busy on one thread each, at most `lanes` (windowsAtOnce) and at least one.
int lanesNow(int lanes, int threads);

// The threads of lane `lane` (from 0) when `lanes` lanes split `threads`: an
// even split, the remainder to the lower lanes, at least one.
int threadsOfLane(int lane, int lanes, int threads);

} // namespace ostrel::GigaAMLanes
