// Why a track of a recording lost audio: the system's or the media
// library's own words, which go to the log, and the system error number
// behind them, which the user's banner names in the interface's words
// (RecordingErrorKeys::reasonKey).
#pragma once

#include <exception>
#include <string>

namespace ostrel {

struct TrackLoss {
    std::string detail;
    int error = 0; // an errno value; 0 when none is known
    bool operator==(const TrackLoss&) const = default;

    // A failed start or write: a system error's number (a folder that cannot
    // be made), or the one a media library status carries (a file that cannot
    // be opened or written, a merged file the mixdown could not write); 0 for
    // anything else.
    static TrackLoss of(const std::exception& error);
    // A media library status (a negated errno for the system's failures).
    static int errorOfStatus(int status);
};

} // namespace ostrel
