/*
 * Derives summary figures from the turns of a timeline. Both figures are recomputed on each call.
 */
#include "OstrelCore/Transcript/TranscriptTimeline.hpp"

#include <algorithm>
#include <unordered_set>

namespace ostrel {

std::size_t TranscriptTimeline::speakerCount() const
{
    std::unordered_set<SpeakerLabel, SpeakerLabelHash> labels;
    for (const auto& turn : turns)
        labels.insert(turn.speaker);
    return labels.size();
}

double TranscriptTimeline::durationSeconds() const
{
    if (turns.empty())
        return 0;
    // Seeded from the first turn instead of 0, so the result is the true maximum even if every end
    // is negative.
    double longest = turns.front().end;
    for (const auto& turn : turns)
        longest = std::max(longest, turn.end);
    return longest;
}

} // namespace ostrel
