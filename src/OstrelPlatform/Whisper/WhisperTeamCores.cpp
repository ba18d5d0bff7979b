#include "OstrelPlatform/Whisper/WhisperTeamCores.hpp"

#include <algorithm>

namespace ostrel {

double WhisperTeamCores::before(Graphs next, double available, double idle, std::optional<double> wide)
{
    if (next == Graphs::encoder) {
        encoderRan_ = true;
        return std::max({available, lastEncoder_.value_or(0.0), wide.value_or(0.0)});
    }
    // The first reading after an encoder spans its run.
    if (encoderRan_) {
        lastEncoder_ = available;
        encoderRan_ = false;
    }
    return idle;
}

} // namespace ostrel
