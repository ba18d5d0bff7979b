// Entity labels per token back to personal-data spans: B-/I- label runs of
// the entity model become name, organization and place spans (source ner).
#pragma once

#include "OstrelCore/Redaction/RedactedSpan.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::BIODecoder {

// The Collection-3 model's labels, by label id.
inline constexpr std::array<std::string_view, 7> collection3Labels{"O", "B-PER", "I-PER", "B-ORG", "I-ORG", "B-LOC", "I-LOC"};

// "PER" → name, "ORG" → organization, "LOC" → place; nothing for others.
std::optional<RedactionCategory> categoryFor(std::string_view entity);

// One (start, end) scalar range and one label id per token. A token without a
// label id (the list is shorter) reads as "O"; an id outside `labels` ends the
// current entity. Spans come out in text order.
std::vector<RedactedSpan> decode(std::span<const std::pair<int64_t, int64_t>> tokenRanges,
                                 std::span<const int64_t> labelIDs,
                                 std::span<const std::string_view> labels = collection3Labels);

} // namespace ostrel::BIODecoder
