// One stretch of personal data in a text, in Unicode-scalar offsets (end
// exclusive). Detectors produce them; the span merger resolves overlaps and
// the placeholder renderer replaces them.
#pragma once

#include "OstrelCore/Redaction/RedactionCategory.hpp"
#include "OstrelCore/Redaction/RedactionSource.hpp"

#include <cstdint>

namespace ostrel {

struct RedactedSpan {
    int64_t start = 0;
    int64_t end = 0;
    RedactionCategory category = RedactionCategory::name;
    RedactionSource source = RedactionSource::ner;
    // A hint only: kept by the merger only next to a place or address span.
    bool isWeak = false;

    // Not validated: a span may be empty or inverted (the merger drops those).
    int64_t length() const { return end - start; }
    // Touching spans do not overlap.
    bool overlaps(const RedactedSpan& other) const { return other.start < end && start < other.end; }

    bool operator==(const RedactedSpan&) const = default;
};

} // namespace ostrel
