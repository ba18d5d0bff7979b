// Turns one snapshot of per-process audio activity into a verdict per
// application family: who holds the microphone, whether one of them also
// plays audio, which are known call applications. Pure; fed every second.
#pragma once

#include "OstrelCore/Audio/ProcessAudioSample.hpp"

#include <string>
#include <vector>

namespace ostrel::CallSignalAggregator {

struct Assessment {
    bool inputActive = false;          // a family that is not ignored holds input
    bool anyProcessHoldsInput = false; // any process does, ignored ones included
    bool outputActive = false;         // an input-holding family also plays audio
    std::vector<std::string> inputFamilies;       // named families first, then by key
    std::vector<std::string> knownCallApps;       // display names, same order, repeats kept
    std::vector<std::string> unknownInputHolders; // member identifiers of the unnamed families

    bool operator==(const Assessment&) const = default;
};

// excludingPID: the application's own process. Samples with a pid below 1
// count for nothing.
Assessment assess(const std::vector<ProcessAudioSample>& samples, int32_t excludingPID);

} // namespace ostrel::CallSignalAggregator
