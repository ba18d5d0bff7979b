// One observation of one process that uses the sound server: what the call
// detection's aggregation takes as input.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

struct ProcessAudioSample {
    int32_t pid = 0;
    std::string appId; // empty when the process has no application id
    bool runningInput = false;
    bool runningOutput = false;

    bool operator==(const ProcessAudioSample&) const = default;
};

} // namespace ostrel
