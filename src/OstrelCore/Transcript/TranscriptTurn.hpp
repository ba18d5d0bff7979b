// One speaker turn of a transcript: the unit the text renderer prints as a
// replica line and the editor edits.
#pragma once

#include "OstrelCore/Text/UnicodeText.hpp"
#include "OstrelCore/Transcript/SpeakerLabel.hpp"

#include <string>

namespace ostrel {

struct TranscriptTurn {
    double start = 0;
    double end = 0;
    SpeakerLabel speaker = SpeakerLabel::me();
    // May be empty; may hold line feeds after editing.
    std::string text;

    bool operator==(const TranscriptTurn& other) const
    {
        return start == other.start && end == other.end && speaker == other.speaker
            && UnicodeText::canonicallyEqual(text, other.text);
    }
};

} // namespace ostrel
