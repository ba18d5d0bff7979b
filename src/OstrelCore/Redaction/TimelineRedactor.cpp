/*
 * Builds a redacted timeline with the source's language, turns and filtered segments. One lambda
 * runs each non-empty text through the span source, the merger and the placeholder renderer, and
 * counts every resolved span by category on the way. Turns and segments are copied whole, and only
 * their text is replaced.
 */
#include "OstrelCore/Redaction/TimelineRedactor.hpp"

#include "OstrelCore/Redaction/PlaceholderRenderer.hpp"
#include "OstrelCore/Redaction/SpanMerger.hpp"

namespace ostrel::TimelineRedactor {

Result redact(const TranscriptTimeline& timeline, const SpanSource& spansFor)
{
    Result result;
    result.timeline.language = timeline.language;
    const auto redactText = [&](const std::string& text) {
        // An empty text is returned as it is, without calling the source, so it adds no counts.
        if (text.empty())
            return text;
        const auto resolved = SpanMerger::merge(spansFor(text));
        for (const auto& span : resolved)
            ++result.spanCounts[std::string(RedactionCategories::rawValue(span.category))];
        // Every text uses the timeline's single language for its placeholders.
        return PlaceholderRenderer::apply(resolved, text, timeline.language);
    };
    result.timeline.turns.reserve(timeline.turns.size());
    for (const auto& turn : timeline.turns) {
        TranscriptTurn redacted = turn;
        redacted.text = redactText(turn.text);
        result.timeline.turns.push_back(std::move(redacted));
    }
    // An absent segment list stays absent, while an empty one stays present and empty.
    if (timeline.filteredSegments) {
        result.timeline.filteredSegments.emplace();
        for (const auto& segment : *timeline.filteredSegments) {
            FilteredSegment redacted = segment;
            redacted.text = redactText(segment.text);
            result.timeline.filteredSegments->push_back(std::move(redacted));
        }
    }
    return result;
}

} // namespace ostrel::TimelineRedactor
