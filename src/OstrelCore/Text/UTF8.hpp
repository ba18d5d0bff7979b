// UTF-8 at the core's boundary: text read from files, sockets or engines is
// made valid here once, so everything after it may assume well-formed UTF-8.
// Also the small scalar codec the Unicode layer builds on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::UTF8 {

inline constexpr char32_t replacementCharacter = 0xFFFD;

bool isValid(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD (the Unicode
// "maximal subpart" practice); valid input comes back unchanged.
std::string sanitized(std::string_view bytes);

// Byte length of the well-formed sequence starting at byte `i`, or 0 when the
// bytes there are not one (for checking bytes not yet sanitized).
std::size_t sequenceLength(std::string_view bytes, std::size_t i);

// Decodes the scalar starting at byte `i` of valid UTF-8 and advances `i`.
char32_t next(std::string_view text, std::size_t& i);

void append(std::string& out, char32_t scalar);
std::string encode(std::u32string_view scalars);
// Valid UTF-8 only (sanitize first); ill-formed bytes decode as U+FFFD.
std::u32string decode(std::string_view text);
std::size_t scalarCount(std::string_view text);

// True for the byte offsets that start a scalar (or equal the size).
inline bool isScalarBoundary(std::string_view text, std::size_t offset)
{
    return offset == text.size()
        || (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80);
}

} // namespace ostrel::UTF8
