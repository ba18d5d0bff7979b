/*
 * Turns selection ranges, counted in UTF-16 units, into byte spans over the concatenated UTF-8
 * text of the runs. It then walks the runs with a running byte offset, either to test whether the
 * covered bytes are bold or to cut the runs and restyle them.
 */
#include "OstrelApp/TranscriptEditor/StyledText.hpp"

#include "OstrelCore/Text/UTF8.hpp"

namespace ostrel {
namespace {

// Scalars from U+10000 upward take a surrogate pair in UTF-16.
std::size_t unitsOf(char32_t scalar) { return scalar >= 0x10000 ? 2 : 1; }

// Byte offset in `plain` of a UTF-16 offset. An offset inside a surrogate pair
// moves back to the start of its character, so no UTF-8 sequence is split.
std::size_t byteOffset(std::string_view plain, std::size_t units)
{
    std::size_t i = 0;
    std::size_t seen = 0;
    while (i < plain.size()) {
        std::size_t next = i;
        const std::size_t width = unitsOf(UTF8::next(plain, next));
        // For the text "a😀b", 2 units stop at byte 1, because the emoji's 2 units would overshoot;
        // 3 units give byte 5. Any count past the end gives plain.size().
        if (seen + width > units)
            break;
        seen += width;
        i = next;
    }
    return i;
}

struct ByteSpan {
    std::size_t from;
    std::size_t to;
};

std::vector<ByteSpan> selectedSpans(std::string_view plain, const TextSelection& selection)
{
    std::vector<ByteSpan> spans;
    for (const auto& range : selection.ranges) {
        if (range.length == 0)
            continue;
        // On overflow the end saturates to SIZE_MAX, which byteOffset clamps to the end of the
        // text.
        const std::size_t end = range.start + range.length < range.start ? SIZE_MAX : range.start + range.length;
        const ByteSpan span{byteOffset(plain, range.start), byteOffset(plain, end)};
        // A range can collapse to nothing: in "a😀", start 1 with length 1 maps both ends to byte
        // 1. A range past the end clamps both ends to the size.
        if (span.from < span.to)
            spans.push_back(span);
    }
    return spans;
}

} // namespace

bool TextSelection::coversText() const
{
    // Insertion points (empty ranges) do not count.
    for (const auto& range : ranges)
        if (range.length > 0)
            return true;
    return false;
}

namespace StyledTextOps {

std::string plainText(const StyledText& text)
{
    std::string out;
    for (const auto& run : text)
        out += run.text;
    return out;
}

std::size_t utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();)
        units += unitsOf(UTF8::next(utf8, i));
    return units;
}

bool isEntirelyBold(const StyledText& text, const TextSelection& selection)
{
    const auto spans = selectedSpans(plainText(text), selection);
    if (spans.empty())
        return false;
    std::size_t at = 0;
    for (const auto& run : text) {
        const std::size_t from = at;
        at += run.text.size();
        // Any non-bold run overlapping any span decides false; runs outside every span are not
        // looked at.
        for (const auto& span : spans)
            if (from < span.to && span.from < at && !run.bold)
                return false;
    }
    return true;
}

void appendRun(StyledText& text, std::string piece, bool bold)
{
    // Empty pieces never become runs, and equal styles merge, so withBold never leaves two
    // neighbouring runs of the same style.
    if (piece.empty())
        return;
    if (!text.empty() && text.back().bold == bold)
        text.back().text += piece;
    else
        text.push_back({std::move(piece), bold});
}

StyledText withBold(const StyledText& text, const TextSelection& selection, bool bold)
{
    const auto spans = selectedSpans(plainText(text), selection);
    // Cut every run at the span edges, restyle the covered pieces, then merge.
    StyledText out;
    const auto append = [&out](std::string piece, bool pieceBold) { appendRun(out, std::move(piece), pieceBold); };
    std::size_t at = 0;
    for (const auto& run : text) {
        const std::size_t runFrom = at;
        const std::size_t runTo = at + run.text.size();
        std::size_t cursor = runFrom;
        while (cursor < runTo) {
            bool inside = false;
            std::size_t next = runTo;
            for (const auto& span : spans) {
                // The cursor jumps to the nearest boundary: the end of a span covering it, the
                // start of a later span, or the end of the run. For a plain run "hello" with the
                // span [1,3), this yields "h" plain, "el" bold and "lo" plain.
                if (span.from <= cursor && cursor < span.to) {
                    inside = true;
                    next = std::min(next, span.to);
                } else if (span.from > cursor) {
                    next = std::min(next, span.from);
                }
            }
            // Span edges come from byteOffset and fall on character starts, so these cuts never
            // split a UTF-8 sequence.
            append(run.text.substr(cursor - runFrom, next - cursor), inside ? bold : run.bold);
            cursor = next;
        }
        at = runTo;
    }
    return out;
}

} // namespace StyledTextOps
} // namespace ostrel
