// Redacts every turn and filtered segment of a timeline: asks a span source for
// each text's raw spans, merges them, replaces them by placeholders and counts
// the resolved spans by category. The service's redactor is its caller.
#pragma once

#include "OstrelCore/Redaction/RedactedSpan.hpp"
#include "OstrelCore/Transcript/TranscriptTimeline.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::TimelineRedactor {

// Raw spans of one text; may throw, which ends the whole redaction.
using SpanSource = std::function<std::vector<RedactedSpan>(std::string_view text)>;

struct Result {
    TranscriptTimeline timeline;
    // Category raw value → resolved spans over the whole timeline; no entry for none.
    std::map<std::string, int64_t> spanCounts;
};

// Calls the source once per non-empty text, turns first then filtered segments,
// one at a time in order. An error from the source propagates; nothing partial
// is returned.
Result redact(const TranscriptTimeline& timeline, const SpanSource& spansFor);

} // namespace ostrel::TimelineRedactor
