// Small questions about per-process audio activity asked of the sound-server
// layer: which other processes hold the microphone. Used by the capture
// coordinator and the audio diagnostics window; callable from any thread
// but the layer's own.
#pragma once

#include "OstrelPlatform/Audio/AudioSystem.hpp"

#include <cstdint>
#include <vector>

namespace ostrel::ProcessAudioActivity {

// Processes that run input, in the server's order, leaving out `excludingPID`
// and any pid at or below 0.
std::vector<int32_t> externalInputHolders(AudioSystem& audio, int32_t excludingPID);
bool anyExternalProcessHoldsInput(AudioSystem& audio, int32_t excludingPID);

} // namespace ostrel::ProcessAudioActivity
