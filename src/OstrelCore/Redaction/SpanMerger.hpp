// Resolves the raw spans of every detector for one text into non-overlapping
// spans: weak hints need a nearby place or address, higher-priority sources
// carve lower ones, and neighbouring parts of one address are joined.
#pragma once

#include "OstrelCore/Redaction/RedactedSpan.hpp"

#include <cstdint>
#include <vector>

namespace ostrel::SpanMerger {

// Scalars between two place/address parts that still join them, and between a
// weak span and the place or address span that supports it.
inline constexpr int64_t clusterGap = 12;

// Any order in; non-overlapping spans ordered by start out.
std::vector<RedactedSpan> merge(std::vector<RedactedSpan> spans);

} // namespace ostrel::SpanMerger
