/*
 * Resolves overlapping detector spans in four passes. It sorts by position, then drops weak spans
 * that have no strong place or address span within clusterGap. Next, spans claim uncovered ground
 * in priority order: higher source first, then the longer span, then the earlier one. Finally it
 * joins neighbouring pieces. An ordered map of already claimed intervals carries the third pass.
 * The result is sorted by start and has no overlaps.
 */
#include "OstrelCore/Redaction/SpanMerger.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

namespace ostrel::SpanMerger {
namespace {

bool isPlaceOrAddress(RedactionCategory c) { return c == RedactionCategory::place || c == RedactionCategory::address; }

bool byPosition(const RedactedSpan& a, const RedactedSpan& b)
{
    // When starts are equal, the shorter span comes first.
    return a.start != b.start ? a.start < b.start : a.end < b.end;
}

bool within(const RedactedSpan& a, const RedactedSpan& b, int64_t gap)
{
    if (a.overlaps(b))
        return true;
    // Touching spans give 0; a = 20..25 and b = 5..10 give 10, which is within clusterGap.
    const int64_t distance = b.end <= a.start ? a.start - b.end : b.start - a.end;
    return distance <= gap;
}

} // namespace

std::vector<RedactedSpan> merge(std::vector<RedactedSpan> spans)
{
    if (spans.empty())
        return {};
    std::stable_sort(spans.begin(), spans.end(), byPosition);

    // Weak spans need a strong place or address span nearby (which may itself be carved away later).
    std::vector<RedactedSpan> supporters;
    for (const auto& span : spans)
        if (!span.isWeak && isPlaceOrAddress(span.category))
            supporters.push_back(span);
    std::vector<RedactedSpan> kept;
    // Non-weak spans always pass; a weak postal code 6 scalars from a strong address span is kept,
    // one 13 scalars away is dropped.
    for (const auto& span : spans) {
        if (!span.isWeak || std::any_of(supporters.begin(), supporters.end(), [&](const RedactedSpan& other) {
                return within(span, other, clusterGap);
            }))
            kept.push_back(span);
    }

    // Verified sorts before structured, and structured before ner, so every span claims ground
    // before any lower-ranked one.
    std::stable_sort(kept.begin(), kept.end(), [](const RedactedSpan& a, const RedactedSpan& b) {
        if (a.source != b.source)
            return a.source > b.source;
        if (a.length() != b.length())
            return a.length() > b.length();
        return a.start < b.start;
    });

    // Accepted spans never overlap, so an ordered map of start → end finds the
    // ones a new span runs into without scanning them all.
    std::vector<RedactedSpan> accepted;
    std::map<int64_t, int64_t> taken;
    for (const auto& span : kept) {
        // Empty and inverted spans are dropped here.
        if (span.start >= span.end)
            continue;
        // upper_bound gives the first taken interval starting after span.start. The one before it
        // is included only if it reaches past span.start, so a span starting inside claimed ground
        // is clipped to that interval's end.
        auto it = taken.upper_bound(span.start);
        if (it != taken.begin() && std::prev(it)->second > span.start)
            --it;
        int64_t cursor = span.start;
        std::vector<std::pair<int64_t, int64_t>> pieces;
        // Collects the uncovered gaps; span 0..20 against taken 5..8 and 12..15 yields the pieces
        // 0..5, 8..12 and 15..20.
        for (; it != taken.end() && it->first < span.end; ++it) {
            if (cursor < it->first)
                pieces.emplace_back(cursor, it->first);
            cursor = std::max(cursor, it->second);
        }
        if (cursor < span.end)
            pieces.emplace_back(cursor, span.end);
        for (const auto& [start, end] : pieces) {
            accepted.push_back({start, end, span.category, span.source, span.isWeak});
            // Each piece is claimed at once, so a lower-ranked span cannot take it later.
            taken.emplace(start, end);
        }
    }
    // Re-sorted by position because the joining pass only compares each piece with the previous
    // output span.
    std::stable_sort(accepted.begin(), accepted.end(), byPosition);

    std::vector<RedactedSpan> out;
    for (const auto& piece : accepted) {
        if (!out.empty()) {
            auto& last = out.back();
            const bool overlapping = piece.start < last.end && last.start < piece.end;
            const int64_t gap = piece.start - last.end;
            bool join = false;
            std::optional<RedactionCategory> category;
            if (piece.category == last.category) {
                // Place and address pieces of one category join across up to clusterGap scalars.
                // Other categories join only when touching: name pieces 0..5 and 5..9 become 0..9,
                // but 0..5 and 6..9 stay apart.
                join = isPlaceOrAddress(piece.category) ? (overlapping || gap <= clusterGap)
                                                        : (overlapping || gap == 0);
            } else if (isPlaceOrAddress(piece.category) && isPlaceOrAddress(last.category)) {
                // A place next to an address, in either order, becomes one address span.
                join = overlapping || gap <= clusterGap;
                category = RedactionCategory::address;
            }
            if (join) {
                last.end = std::max(last.end, piece.end);
                // The joined span takes the higher source and keeps the weak flag of the earlier
                // piece.
                last.source = std::max(last.source, piece.source);
                if (category)
                    last.category = *category;
                continue;
            }
        }
        out.push_back(piece);
    }
    return out;
}

} // namespace ostrel::SpanMerger
