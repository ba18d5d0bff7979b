// The edited replica's text as styled runs (bold is the only style) and the
// text editor's selection, in UTF-16 units of the plain text as Qt's text
// cursor counts them.
#pragma once

#include "OstrelCore/Transcript/InlineMarkdown.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel {

using StyledRun = InlineMarkdown::StyledRun;
using StyledText = std::vector<StyledRun>;

struct TextRange {
    std::size_t start = 0; // UTF-16 units
    std::size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

// No ranges: nothing selected. One empty range: an insertion point.
struct TextSelection {
    std::vector<TextRange> ranges;
    bool coversText() const;
    bool operator==(const TextSelection&) const = default;
};

namespace StyledTextOps {

std::string plainText(const StyledText& text);
// Appends a piece, merged into the last run when it has the same style.
void appendRun(StyledText& text, std::string piece, bool bold);
std::size_t utf16Length(std::string_view utf8);
// True when every run the selection covers is bold.
bool isEntirelyBold(const StyledText& text, const TextSelection& selection);
// Sets the style of the selected characters; runs of equal style merge.
StyledText withBold(const StyledText& text, const TextSelection& selection, bool bold);

} // namespace StyledTextOps
} // namespace ostrel
