// One piece of speech as a recognition engine produced it. Engines deliver
// segments in ascending start; the filter and the merge rely on that order.
#pragma once

#include "OstrelCore/Text/UnicodeText.hpp"

#include <string>

namespace ostrel {

struct Segment {
    double start = 0; // seconds from the start of the analysed audio
    double end = 0;
    std::string text;

    bool operator==(const Segment& other) const
    {
        return start == other.start && end == other.end && UnicodeText::canonicallyEqual(text, other.text);
    }
};

} // namespace ostrel
