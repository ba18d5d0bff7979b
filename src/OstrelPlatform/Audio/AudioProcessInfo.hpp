// One process that runs audio input or output right now, as the sound-server
// layer reports it. The call monitor and the diagnostics window read lists of
// these; `appId` is the call-application registry's identifier.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

struct AudioProcessInfo {
    std::int32_t pid = 0;      // always above 0
    std::string appId;      // empty when nothing identifies the process
    bool runningInput = false; // an uncorked record stream on a real source
    bool runningOutput = false;

    bool operator==(const AudioProcessInfo&) const = default;
};

} // namespace ostrel
