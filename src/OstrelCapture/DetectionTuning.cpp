/*
 * Builds a DetectionTuning from the user defaults in one pass over the key table. A parallel table
 * of field pointers says where each reading goes, and the one integer field takes a separate,
 * range-checked path.
 */
#include "OstrelCapture/DetectionTuning.hpp"

#include "OstrelCore/Settings/UserDefaults.hpp"

#include <cmath>
#include <limits>

namespace ostrel {

const std::array<std::string_view, 11> DetectionTuning::keys = {
    "detect.startDebounce",       "detect.outputOverlap",   "detect.startGapTolerance",
    "detect.maxRecordingSeconds", "detect.endDebounce",     "detect.releaseDebounce",
    "detect.acquireDebounce",     "detect.minHoldSeconds",  "detect.preRollPromptTimeout",
    "detect.maxWindDownExtensions", "detect.skipCooldownMax",
};

DetectionTuning DetectionTuning::fromUserDefaults(const UserDefaults& defaults)
{
    DetectionTuning tuning;
    // Index for index parallel to keys. The null at index 9 stands for maxWindDownExtensions, the
    // only int field. Reordering the keys without reordering this table would write readings into
    // the wrong fields.
    double* seconds[] = {&tuning.startDebounce,   &tuning.outputOverlap,   &tuning.startGapTolerance,
                         &tuning.maxRecordingSeconds, &tuning.endDebounce, &tuning.releaseDebounce,
                         &tuning.acquireDebounce, &tuning.minHoldSeconds,  &tuning.preRollPromptTimeoutSeconds,
                         nullptr,                 &tuning.skipCooldownMaxSeconds};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto value = defaults.object(keys[i]);
        // An absent key leaves that field's default untouched.
        if (!value)
            continue;
        const double reading = UserDefaults::numberOf(*value);
        if (seconds[i]) {
            *seconds[i] = reading;
            continue;
        }
        // Converting a non-finite or out-of-range double to int is undefined.
        const double whole = std::trunc(reading);
        // For example, 3.7 truncates to 3 and -2.9 to -2, while NaN, infinity or 1e20 leave the
        // default of 3.
        if (std::isfinite(whole) && whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max())
            tuning.maxWindDownExtensions = static_cast<int>(whole);
    }
    return tuning;
}

} // namespace ostrel
