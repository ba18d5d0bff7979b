// The tunable durations and counts of call detection and recording, with
// their defaults and an override per "detect." key in the user defaults.
// Read once when capture is wired, then copied.
#pragma once

#include <array>
#include <string_view>

namespace ostrel {

class UserDefaults;

struct DetectionTuning {
    double startDebounce = 5;
    double outputOverlap = 1;
    double startGapTolerance = 2;
    double maxRecordingSeconds = 14400;
    double endDebounce = 5;
    double releaseDebounce = 5;
    double acquireDebounce = 2;
    double minHoldSeconds = 60;
    double preRollPromptTimeoutSeconds = 30;
    int maxWindDownExtensions = 3;
    double skipCooldownMaxSeconds = 3600;

    // The eleven keys in field order. Two differ from their field names:
    // "detect.preRollPromptTimeout" and "detect.skipCooldownMax".
    static const std::array<std::string_view, 11> keys;

    // Any stored value under a key replaces the default: numbers as they are,
    // numeric text as its number, true as 1, anything else as 0; no range
    // check. The integer field keeps its default when the reading is not
    // finite or does not fit.
    static DetectionTuning fromUserDefaults(const UserDefaults& defaults);

    bool operator==(const DetectionTuning&) const = default;
};

} // namespace ostrel
