// What became of one track's file during a recording, as the capture session
// tells its owner at once: the file opened, it could not be opened (the
// track keeps nothing), or it lost audio after it opened (the track keeps
// part). The owner decides from both tracks' reports what the user is told.
#pragma once

#include "OstrelCapture/TrackLoss.hpp"

namespace ostrel {

struct TrackReport {
    enum class Track { mic, system };
    enum class Kind { opened, notOpened, lostAudio };
    Track track = Track::mic;
    Kind kind = Kind::opened;
    TrackLoss loss = {}; // why, for notOpened and lostAudio
    bool operator==(const TrackReport&) const = default;
};

} // namespace ostrel
