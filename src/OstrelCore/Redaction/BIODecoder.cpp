/*
 * Turns per-token label ids into spans by grouping consecutive tokens of one entity type. decode
 * keeps at most one open entity, and emit closes it, keeping it only when categoryFor maps its
 * type. Runs of any type other than PER, ORG and LOC are therefore dropped.
 */
#include "OstrelCore/Redaction/BIODecoder.hpp"

#include <string>

namespace ostrel::BIODecoder {

std::optional<RedactionCategory> categoryFor(std::string_view entity)
{
    if (entity == "PER")
        return RedactionCategory::name;
    if (entity == "ORG")
        return RedactionCategory::organization;
    if (entity == "LOC")
        return RedactionCategory::place;
    return std::nullopt;
}

std::vector<RedactedSpan> decode(std::span<const std::pair<int64_t, int64_t>> tokenRanges,
                                 std::span<const int64_t> labelIDs, std::span<const std::string_view> labels)
{
    struct Entity {
        std::string_view type;
        int64_t start;
        int64_t end;
    };
    std::vector<RedactedSpan> spans;
    std::optional<Entity> current;
    const auto emit = [&] {
        if (current)
            if (const auto category = categoryFor(current->type))
                spans.push_back({current->start, current->end, *category, RedactionSource::ner, false});
        current.reset();
    };
    for (std::size_t i = 0; i < tokenRanges.size(); ++i) {
        // A label list shorter than the tokens reads as "O" for the rest.
        if (i >= labelIDs.size()) {
            emit();
            continue;
        }
        const int64_t id = labelIDs[i];
        if (id < 0 || id >= static_cast<int64_t>(labels.size())) {
            emit();
            continue;
        }
        const std::string_view label = labels[static_cast<std::size_t>(id)];
        if (label == "O") {
            emit();
            continue;
        }
        // The type is the label after its two-character prefix; the label "B-" or a one-character
        // label gives an empty type.
        const std::string_view type = label.size() >= 2 ? label.substr(2) : std::string_view();
        const auto [start, end] = tokenRanges[i];
        // A token extends the open entity when its label is not B-, its type matches and it starts
        // at most one past the entity's end. For example, (0,4) B-PER then (5,9) I-PER merge into
        // (0,9), while a start of 6 opens a new entity. An I- token with nothing open also opens
        // one.
        if (current && !label.starts_with("B-") && type == current->type && current->end + 1 >= start) {
            current->end = end;
        } else {
            emit();
            current = Entity{type, start, end};
        }
    }
    emit();
    return spans;
}

} // namespace ostrel::BIODecoder
