// Many conversions of the UTF-16 ranges that text services report into the
// Unicode-scalar offsets every redaction span uses (one exact conversion is
// UnicodeText::scalarRangeFromUTF16).
#pragma once

#include "OstrelCore/Text/UnicodeText.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::ScalarOffsets {

using UnicodeText::ScalarRange;

// Many conversions over one text: built once (linear), then each conversion is
// a lookup. Ranges that cut a character are widened to the whole character, so
// a detected span never leaves part of a match in clear.
class Index {
public:
    explicit Index(std::string_view text);

    struct Conversion {
        ScalarRange range;
        bool widened = false;
    };
    // Nothing when the range leaves the text or is empty.
    std::optional<Conversion> widenedRange(int64_t utf16Location, int64_t utf16Length) const;

private:
    // Scalar index at each UTF-16 index (size utf16 length + 1); -1 inside a surrogate pair.
    std::vector<int64_t> scalarAtUTF16_;
    // Whether each scalar index (0 ... scalar count) is a character boundary.
    std::vector<bool> boundary_;
};

} // namespace ostrel::ScalarOffsets
