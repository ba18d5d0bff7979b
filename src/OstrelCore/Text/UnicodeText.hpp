// What "character", "letter", "number", "lower-case" and "whitespace" mean for
// every text rule of the transcript and redaction code, backed by ICU. All
// functions take valid UTF-8 (see UTF8::sanitized) and are safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::UnicodeText {

// Unicode general categories, by their two-letter aliases.
enum class GeneralCategory {
    Cn, Lu, Ll, Lt, Lm, Lo, Mn, Me, Mc, Nd, Nl, No, Zs, Zl, Zp, Cc, Cf, Co, Cs,
    Pd, Ps, Pe, Pc, Po, Sm, Sc, Sk, So, Pi, Pf,
};

// --- Scalars -----------------------------------------------------------------
GeneralCategory generalCategory(char32_t scalar);
bool isAlphabetic(char32_t scalar);
// Any numeric type (digit, decimal, or numeric like ½ and Ⅻ).
bool isNumeric(char32_t scalar);
// Tab and every space separator (Zs).
bool isWhitespace(char32_t scalar);
// isWhitespace plus U+000A-U+000D, U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t scalar);
// The full lower-case mapping of one scalar, without context (İ gives "i̇",
// Σ always gives σ).
void appendLowercase(std::u32string& out, char32_t scalar);

// --- Characters (extended grapheme clusters) -----------------------------------
// Byte offsets of every character boundary, from 0 to text.size() inclusive.
std::vector<std::size_t> characterBoundaries(std::string_view text);
std::vector<std::string_view> characters(std::string_view text);
std::size_t characterCount(std::string_view text);
bool isCharacterBoundary(std::string_view text, std::size_t byteOffset);

// A character is a letter when its first scalar is Alphabetic, a number when
// its first scalar has a numeric type.
bool isLetter(std::string_view character);
bool isNumber(std::string_view character);
inline bool isLetterOrNumber(std::string_view character) { return isLetter(character) || isNumber(character); }
// Only for single-scalar characters whose numeric value is a whole number
// (٣ gives 3, Ⅻ gives 12, ½ and "1̲" give nothing).
std::optional<int64_t> wholeNumberValue(std::string_view character);

// A byte range [begin, end) of a UTF-8 text.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const ByteRange&) const = default;
};
// The maximal runs of letter-or-number characters (the "words" of the text
// rules), in text order.
std::vector<ByteRange> wordRuns(std::string_view text);

// --- Whole texts ---------------------------------------------------------------
// Each scalar's full lower-case mapping, no context rules.
std::string lowercased(std::string_view text);
// Canonical composition; the key for sets and maps of texts, so canonically
// equivalent texts compare equal.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// Canonical equivalence (what == means for texts in this system).
bool canonicallyEqual(std::string_view a, std::string_view b);
std::string_view trimmingWhitespace(std::string_view text);
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// --- Offsets -------------------------------------------------------------------
// Unicode-scalar offsets, end exclusive.
struct ScalarRange {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const ScalarRange&) const = default;
};

// A UTF-16 range (location, length) as the scalar range of the same text.
// Nothing when the range leaves the text, a bound splits a surrogate pair or a
// character, or the range is empty.
std::optional<ScalarRange> scalarRangeFromUTF16(std::string_view text, int64_t location, int64_t length);
// The same for a byte range [byteStart, byteEnd) of the UTF-8 text.
std::optional<ScalarRange> scalarRangeFromUTF8(std::string_view text, std::size_t byteStart, std::size_t byteEnd);
// The scalars [start, end) as text; empty when start < 0, end exceeds the
// scalar count or start >= end.
std::string scalarSubstring(std::string_view text, int64_t start, int64_t end);
std::size_t utf16Length(std::string_view text);

} // namespace ostrel::UnicodeText
