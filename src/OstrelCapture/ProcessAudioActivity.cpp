/*
 * Reads the sound server's process snapshot and keeps the pids running input, leaving out one
 * given pid and any pid at or below 0.
 */
#include "OstrelCapture/ProcessAudioActivity.hpp"

namespace ostrel::ProcessAudioActivity {

std::vector<int32_t> externalInputHolders(AudioSystem& audio, int32_t excludingPID)
{
    std::vector<int32_t> pids;
    for (const auto& process : audio.snapshot())
        if (process.runningInput && process.pid > 0 && process.pid != excludingPID)
            pids.push_back(process.pid);
    return pids;
}

bool anyExternalProcessHoldsInput(AudioSystem& audio, int32_t excludingPID)
{
    // For example, pids {0, 412, 99} with 99 excluded yield true.
    return !externalInputHolders(audio, excludingPID).empty();
}

} // namespace ostrel::ProcessAudioActivity
