// One span of the diarization result: who spoke from start to end. The
// speaker identifier is the diarizer's own and is only compared for equality.
#pragma once

#include <string>

namespace ostrel {

struct DiarizedSpan {
    double start = 0;
    double end = 0;
    std::string speakerId;

    bool operator==(const DiarizedSpan&) const = default;
};

} // namespace ostrel
