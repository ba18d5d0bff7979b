// The audit record of a segment (or repeated clause) that the hallucination
// filter removed; kept in transcript.json so nothing disappears silently.
#pragma once

#include "OstrelCore/Text/UnicodeText.hpp"

#include <string>

namespace ostrel {

struct FilteredSegment {
    double start = 0;
    double end = 0;
    std::string text;
    // "silent_audio", "attractor_phrase", "periodic_repeat" or "doubled_clause".
    std::string reason;
    // "mic", "system" or "source" (the whole imported file).
    std::string channel;

    bool operator==(const FilteredSegment& other) const
    {
        return start == other.start && end == other.end && reason == other.reason && channel == other.channel
            && UnicodeText::canonicallyEqual(text, other.text);
    }
};

} // namespace ostrel
