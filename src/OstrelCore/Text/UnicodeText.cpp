/*
 * Implements the text primitives on top of ICU: scalar properties come from ICU's character
 * property calls, grapheme-cluster boundaries from a per-thread character break iterator, NFC and
 * NFD from Normalizer2, and offsets convert between UTF-8 bytes, UTF-16 units and scalar indexes.
 * Pure-ASCII input takes fast paths that skip ICU for boundaries, counts, normalization and
 * lowercasing. Characters, word runs and boundary tests all come from characterBoundaries or the
 * shared iterator, so they agree on where characters split. Decoding and encoding of UTF-8 is left
 * to the UTF8 helpers.
 */
#include "OstrelCore/Text/UnicodeText.hpp"

#include "OstrelCore/Text/UTF8.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>
#include <stdexcept>

namespace ostrel::UnicodeText {
namespace {

// These check that the enum's order matches ICU's UCharCategory values at three points, so
// generalCategory can cast u_charType's result directly.
static_assert(static_cast<int>(GeneralCategory::Zs) == U_SPACE_SEPARATOR);
static_assert(static_cast<int>(GeneralCategory::Pf) == U_FINAL_PUNCTUATION);
static_assert(static_cast<int>(GeneralCategory::Mn) == U_NON_SPACING_MARK);

// Empty text counts as ASCII. ASCII text is unchanged by NFC, NFD and context-free lowercasing and
// has one byte per scalar, which is what the fast paths rely on.
bool isASCII(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Creating a break iterator costs far more than using one, so each thread
// keeps its own (they are not thread-safe).
icu::BreakIterator& characterIterator()
{
    // The lambda runs once per thread, on first use. If it throws, the thread_local is left
    // uninitialised, so the next call tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it)
            throw std::runtime_error(std::string("ICU character break iterator unavailable: ") + u_errorName(status));
        return it;
    }();
    return *iterator;
}

// Runs `body` with the thread's iterator set to `text` (UTF-8, native byte
// offsets); the UText only borrows the bytes for the duration of the call.
template <typename Body>
auto withCharacterIterator(std::string_view text, Body&& body)
{
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    // Native indexes of a UTF-8 UText are byte offsets, so every position the iterator reports is
    // a byte offset into text. A failure here stays in status, and ICU calls that receive a failed
    // status do nothing, so the single check after setText covers both calls.
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    icu::BreakIterator& it = characterIterator();
    it.setText(&ut, status);
    if (U_FAILURE(status)) {
        utext_close(&ut);
        throw std::runtime_error(std::string("ICU break iterator: ") + u_errorName(status));
    }
    // The destructor also runs when body throws. It points the iterator at an empty text before
    // closing the UText, so the thread's iterator never keeps a view of bytes that have been
    // freed.
    struct Closer {
        UText* ut;
        icu::BreakIterator& it;
        ~Closer()
        {
            UErrorCode s = U_ZERO_ERROR;
            UText empty = UTEXT_INITIALIZER;
            utext_openUTF8(&empty, "", 0, &s);
            it.setText(&empty, s); // drop the iterator's view of the caller's bytes
            utext_close(&empty);
            utext_close(ut);
        }
    } closer{&ut, it};
    // The return type is whatever body returns, so callers can get back a count, a flag or
    // nothing.
    return body(it);
}

// ICU owns the returned normalizer instances, so they are never deleted here.
const icu::Normalizer2& normalizer(bool compose)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !n)
        throw std::runtime_error(std::string("ICU normalizer unavailable: ") + u_errorName(status));
    return *n;
}

std::string normalized(std::string_view text, bool compose)
{
    const icu::Normalizer2& n = normalizer(compose);
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    // The quick check avoids allocating when the text is already in the requested form. If the
    // check reports an error, status is reset and full normalization runs.
    if (n.isNormalizedUTF8(piece, status) && U_SUCCESS(status))
        return std::string(text);
    status = U_ZERO_ERROR;
    std::string out;
    // The capacity hint is the input length, since normalized output is usually close to the input
    // size.
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    n.normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU normalization failed: ") + u_errorName(status));
    return out;
}

// Only the first scalar is decoded, so combining marks that follow it in a character are ignored.
// Empty input gives 0.
char32_t firstScalar(std::string_view character)
{
    std::size_t i = 0;
    return character.empty() ? 0 : UTF8::next(character, i);
}

// Byte offset of the scalar whose UTF-16 offset is `units`; nothing when
// `units` splits a surrogate pair or lies past the end.
std::optional<std::size_t> byteOffsetOfUTF16(std::string_view text, int64_t units)
{
    // For example, with "a😀b": 3 units counts 'a' as 1 and 😀 as 2 and returns byte 5. Asking for 2
    // units overshoots to 3 and gives nothing. A count past the end stops at the end short of
    // units and also gives nothing. 0 gives byte 0.
    if (units < 0)
        return std::nullopt;
    int64_t counted = 0;
    std::size_t i = 0;
    while (counted < units && i < text.size()) {
        const char32_t c = UTF8::next(text, i);
        counted += c > 0xFFFF ? 2 : 1;
    }
    if (counted != units)
        return std::nullopt;
    return i;
}

} // namespace

GeneralCategory generalCategory(char32_t scalar)
{
    return static_cast<GeneralCategory>(u_charType(static_cast<UChar32>(scalar)));
}

bool isAlphabetic(char32_t scalar)
{
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC);
}

bool isNumeric(char32_t scalar)
{
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespace(char32_t scalar)
{
    // Tab is a control character, not Zs, so it is added explicitly. Newlines are left out here on
    // purpose.
    return scalar == U'\t' || generalCategory(scalar) == GeneralCategory::Zs;
}

bool isWhitespaceOrNewline(char32_t scalar)
{
    // The range U+000A to U+000D covers LF, VT, FF and CR.
    return isWhitespace(scalar) || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028
        || scalar == 0x2029;
}

void appendLowercase(std::u32string& out, char32_t scalar)
{
    // ASCII fast path: adding 32 maps A–Z to a–z.
    if (scalar < 0x80) {
        out.push_back(scalar >= U'A' && scalar <= U'Z' ? scalar + 32 : scalar);
        return;
    }
    const auto c = static_cast<UChar32>(scalar);
    // Most scalars are unchanged by lowercasing, so this skips the UTF-16 round trip for them.
    if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) {
        out.push_back(scalar);
        return;
    }
    // One scalar on its own: no preceding cased letter, so no final-sigma form.
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, c);
    UChar mapped[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale selects root rules, so no language-specific mappings apply. The 8-unit
    // buffer holds the multi-scalar results; for example, İ gives i followed by U+0307. On any
    // failure, the simple one-to-one mapping from u_tolower is used instead.
    const int32_t length = u_strToLower(mapped, 8, source, sourceLength, "", &status);
    if (U_FAILURE(status)) {
        out.push_back(static_cast<char32_t>(u_tolower(c)));
        return;
    }
    for (int32_t k = 0; k < length;) {
        UChar32 m;
        // Decodes surrogate pairs back into single scalars.
        U16_NEXT(mapped, k, length, m);
        out.push_back(static_cast<char32_t>(m));
    }
}

std::vector<std::size_t> characterBoundaries(std::string_view text)
{
    std::vector<std::size_t> bounds;
    // A text of n bytes has at most n+1 boundaries.
    bounds.reserve(text.size() + 1);
    if (isASCII(text)) {
        // Every ASCII byte is a character of its own except CR LF, which is one.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (i == 0 || !(text[i - 1] == '\r' && text[i] == '\n'))
                bounds.push_back(i);
        bounds.push_back(text.size());
        return bounds;
    }
    withCharacterIterator(text, [&](icu::BreakIterator& it) {
        // first() yields 0, and each next() yields the following boundary up to text.size(); DONE
        // ends the loop.
        for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next())
            bounds.push_back(static_cast<std::size_t>(b));
        return 0;
    });
    // Guarantees the result is never empty, so callers can rely on at least offset 0.
    if (bounds.empty())
        bounds.push_back(0);
    return bounds;
}

std::vector<std::string_view> characters(std::string_view text)
{
    const auto bounds = characterBoundaries(text);
    std::vector<std::string_view> out;
    out.reserve(bounds.size());
    // n boundaries give n−1 characters. Empty text gives the single boundary [0] and no
    // characters.
    for (std::size_t k = 1; k < bounds.size(); ++k)
        out.push_back(text.substr(bounds[k - 1], bounds[k] - bounds[k - 1]));
    return out;
}

std::size_t characterCount(std::string_view text)
{
    if (isASCII(text)) {
        // Each CR LF pair counts as one character, so "a\r\nb" (4 bytes) gives 3.
        std::size_t n = text.size();
        for (std::size_t i = 1; i < text.size(); ++i)
            if (text[i - 1] == '\r' && text[i] == '\n')
                --n;
        return n;
    }
    return withCharacterIterator(text, [](icu::BreakIterator& it) {
        std::size_t n = 0;
        // The number of next() calls before DONE equals the number of boundaries minus one.
        it.first();
        while (it.next() != icu::BreakIterator::DONE)
            ++n;
        return n;
    });
}

bool isCharacterBoundary(std::string_view text, std::size_t byteOffset)
{
    // Offsets inside a multi-byte scalar are rejected before ICU is asked. The two ends of the
    // text are always boundaries and skip the iterator.
    if (byteOffset > text.size() || !UTF8::isScalarBoundary(text, byteOffset))
        return false;
    if (byteOffset == 0 || byteOffset == text.size())
        return true;
    return withCharacterIterator(text, [&](icu::BreakIterator& it) {
        return static_cast<bool>(it.isBoundary(static_cast<int32_t>(byteOffset)));
    });
}

bool isLetter(std::string_view character)
{
    // A decomposed "é" (e plus U+0301) is a letter because only its base scalar is tested.
    return !character.empty() && isAlphabetic(firstScalar(character));
}

bool isNumber(std::string_view character)
{
    return !character.empty() && isNumeric(firstScalar(character));
}

std::optional<int64_t> wholeNumberValue(std::string_view character)
{
    std::size_t i = 0;
    if (character.empty())
        return std::nullopt;
    const char32_t c = UTF8::next(character, i);
    // Rejects characters with more than one scalar, which is why "1̲" gives nothing.
    if (i != character.size())
        return std::nullopt;
    const double value = u_getNumericValue(static_cast<UChar32>(c));
    // Scalars with no numeric value get the U_NO_NUMERIC_VALUE sentinel. A fraction such as ½
    // (0.5) fails the round trip through int64_t.
    if (value == U_NO_NUMERIC_VALUE || value != static_cast<double>(static_cast<int64_t>(value)))
        return std::nullopt;
    return static_cast<int64_t>(value);
}

std::vector<ByteRange> wordRuns(std::string_view text)
{
    std::vector<ByteRange> runs;
    const auto bounds = characterBoundaries(text);
    bool inRun = false;
    // Each letter-or-number character extends the current run if the previous character was one
    // too, and otherwise starts a new run. For example, "ab, 3" gives {0,2} and {4,5}.
    for (std::size_t k = 1; k < bounds.size(); ++k) {
        const std::string_view character = text.substr(bounds[k - 1], bounds[k] - bounds[k - 1]);
        if (isLetterOrNumber(character)) {
            if (inRun)
                runs.back().end = bounds[k];
            else
                runs.push_back({bounds[k - 1], bounds[k]});
            inRun = true;
        } else {
            inRun = false;
        }
    }
    return runs;
}

std::string lowercased(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::u32string mapped;
    // ASCII bytes are mapped without decoding. Other scalars go through appendLowercase, so the
    // output can be longer than the input and the reserve is only a hint.
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
            ++i;
            continue;
        }
        // The buffer is reused to avoid an allocation for each scalar.
        mapped.clear();
        appendLowercase(mapped, UTF8::next(text, i));
        for (char32_t m : mapped)
            UTF8::append(out, m);
    }
    return out;
}

std::string nfc(std::string_view text)
{
    // ASCII text is already in NFC and NFD, so a copy is returned.
    return isASCII(text) ? std::string(text) : normalized(text, true);
}

std::string nfd(std::string_view text)
{
    return isASCII(text) ? std::string(text) : normalized(text, false);
}

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // Normalization leaves ASCII unchanged, so two ASCII texts that differ in bytes cannot be
    // canonically equal.
    if (isASCII(a) && isASCII(b))
        return false;
    return nfc(a) == nfc(b);
}

namespace {
// The predicate is tested on scalars, not characters. From the front it decodes forward; from the
// back it steps to the start of the previous scalar and decodes it. Both scans stop at the first
// scalar that is not trimmed.
template <typename Predicate>
std::string_view trimming(std::string_view text, Predicate isTrimmed)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t i = begin;
        if (!isTrimmed(UTF8::next(text, i)))
            break;
        begin = i;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Walks back over continuation bytes to the start of the scalar, never past begin.
        while (start > begin && !UTF8::isScalarBoundary(text, start))
            --start;
        std::size_t i = start;
        if (!isTrimmed(UTF8::next(text, i)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}
} // namespace

std::string_view trimmingWhitespace(std::string_view text)
{
    return trimming(text, isWhitespace);
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view text)
{
    return trimming(text, isWhitespaceOrNewline);
}

std::optional<ScalarRange> scalarRangeFromUTF8(std::string_view text, std::size_t byteStart, std::size_t byteEnd)
{
    // Empty or reversed ranges, and ends past the text, are rejected before the boundary checks.
    if (byteStart >= byteEnd || byteEnd > text.size())
        return std::nullopt;
    // Both ends must be character (grapheme) boundaries, not just scalar boundaries.
    if (!isCharacterBoundary(text, byteStart) || !isCharacterBoundary(text, byteEnd))
        return std::nullopt;
    // For example, "a😀b" with bytes [1,5) gives start 1 and length 1, so {1,2}.
    const auto start = static_cast<int64_t>(UTF8::scalarCount(text.substr(0, byteStart)));
    const auto length = static_cast<int64_t>(UTF8::scalarCount(text.substr(byteStart, byteEnd - byteStart)));
    return ScalarRange{start, start + length};
}

std::optional<ScalarRange> scalarRangeFromUTF16(std::string_view text, int64_t location, int64_t length)
{
    // The last test keeps location + length from overflowing.
    if (location < 0 || length <= 0 || location > INT64_MAX - length)
        return std::nullopt;
    // For example, "a😀b" with location 1 and length 2 maps to bytes 1 and 5, giving {1,2}.
    // Location 2 falls inside the surrogate pair, so nothing is returned.
    const auto byteStart = byteOffsetOfUTF16(text, location);
    const auto byteEnd = byteOffsetOfUTF16(text, location + length);
    if (!byteStart || !byteEnd)
        return std::nullopt;
    return scalarRangeFromUTF8(text, *byteStart, *byteEnd);
}

std::string scalarSubstring(std::string_view text, int64_t start, int64_t end)
{
    if (start < 0 || start >= end)
        return {};
    std::size_t i = 0;
    int64_t index = 0;
    std::size_t begin = text.size();
    // begin is recorded when the index reaches start, and the walk stops once end scalars are
    // consumed. For example, "abc" with start 1 and end 3 gives "bc". A text shorter than end
    // leaves index < end and gives an empty result.
    while (i < text.size() && index < end) {
        if (index == start)
            begin = i;
        UTF8::next(text, i);
        ++index;
    }
    if (index < end)
        return {};
    return std::string(text.substr(begin, i - begin));
}

std::size_t utf16Length(std::string_view text)
{
    std::size_t n = 0;
    // Scalars above U+FFFF take a surrogate pair, so they count as two units.
    for (std::size_t i = 0; i < text.size();)
        n += UTF8::next(text, i) > 0xFFFF ? 2 : 1;
    return n;
}

} // namespace ostrel::UnicodeText
