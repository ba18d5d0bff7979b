// A whole transcript: the speaker turns in time order, the language code
// (also the locale the transcript is rendered in) and the audit of filtered
// segments. The service stores one per session as transcript.json.
#pragma once

#include "OstrelCore/Transcript/FilteredSegment.hpp"
#include "OstrelCore/Transcript/TranscriptTurn.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct TranscriptTimeline {
    std::vector<TranscriptTurn> turns;
    std::string language;
    // Absent (not empty) when nothing was filtered.
    std::optional<std::vector<FilteredSegment>> filteredSegments;

    // Distinct speaker labels among the turns.
    std::size_t speakerCount() const;
    // The largest end of all turns (not the last turn's end); 0 without turns.
    double durationSeconds() const;

    bool operator==(const TranscriptTimeline& other) const
    {
        return turns == other.turns && language == other.language && filteredSegments == other.filteredSegments;
    }
};

} // namespace ostrel
