/*
 * Builds tables that turn UTF-16 ranges into scalar ranges widened to whole characters. The
 * constructor walks the UTF-8 text once, recording the scalar index at every UTF-16 index and
 * which scalar indexes are character boundaries. widenedRange then only reads those tables.
 */
#include "OstrelCore/Redaction/ScalarOffsets.hpp"

#include "OstrelCore/Text/UTF8.hpp"

namespace ostrel::ScalarOffsets {

Index::Index(std::string_view text)
{
    // Scalar index at every byte that starts a scalar, to place the character boundaries.
    std::vector<int64_t> scalarAtByte(text.size() + 1, -1);
    int64_t scalar = 0;
    for (std::size_t i = 0; i < text.size(); ++scalar) {
        scalarAtByte[i] = scalar;
        const char32_t c = UTF8::next(text, i);
        scalarAtUTF16_.push_back(scalar);
        // A scalar above 0xFFFF takes two UTF-16 units; for an emoji at scalar 3 the entries are 3
        // then -1.
        if (c > 0xFFFF)
            scalarAtUTF16_.push_back(-1);
    }
    scalarAtByte[text.size()] = scalar;
    scalarAtUTF16_.push_back(scalar);

    // There is one more entry than the scalar count, so the end of the text can be a boundary.
    boundary_.assign(static_cast<std::size_t>(scalar) + 1, false);
    for (const std::size_t byte : UnicodeText::characterBoundaries(text))
        if (byte <= text.size() && scalarAtByte[byte] >= 0)
            boundary_[static_cast<std::size_t>(scalarAtByte[byte])] = true;
}

std::optional<Index::Conversion> Index::widenedRange(int64_t utf16Location, int64_t utf16Length) const
{
    const auto size = static_cast<int64_t>(scalarAtUTF16_.size()) - 1;
    // Written as a subtraction so that location plus length cannot overflow.
    if (utf16Location < 0 || utf16Length <= 0 || utf16Location > size || utf16Length > size - utf16Location)
        return std::nullopt;
    bool widened = false;
    // A bound inside a surrogate pair moves outwards to the pair's edge.
    int64_t start = scalarAtUTF16_[static_cast<std::size_t>(utf16Location)];
    if (start < 0) {
        // Entry 0 is never -1, because it holds scalar 0 or the end of the text, so stepping back
        // one stays in range.
        start = scalarAtUTF16_[static_cast<std::size_t>(utf16Location - 1)];
        widened = true;
    }
    const int64_t endIndex = utf16Location + utf16Length;
    int64_t end = scalarAtUTF16_[static_cast<std::size_t>(endIndex)];
    if (end < 0) {
        // A -1 entry is always followed by at least the final entry, so endIndex + 1 exists.
        end = scalarAtUTF16_[static_cast<std::size_t>(endIndex + 1)];
        widened = true;
    }
    // Start moves left and end moves right to the nearest boundary; scalar 0 and the last index
    // count as edges even when not reported.
    while (start > 0 && !boundary_[static_cast<std::size_t>(start)]) {
        --start;
        widened = true;
    }
    const auto last = static_cast<int64_t>(boundary_.size()) - 1;
    while (end < last && !boundary_[static_cast<std::size_t>(end)]) {
        ++end;
        widened = true;
    }
    if (start >= end)
        return std::nullopt;
    return Conversion{{start, end}, widened};
}

} // namespace ostrel::ScalarOffsets
