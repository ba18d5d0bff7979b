/*
 * Validates, repairs and decodes UTF-8 through one scanner, wellFormedLength. It checks a sequence
 * against the well-formed byte ranges and, when the sequence is ill-formed, reports how many bytes
 * its maximal subpart spans. isValid and sequenceLength use only the length. sanitized and next
 * use the consumed count to skip bad bytes as one U+FFFD. append encodes a scalar, replacing
 * surrogates and values above U+10FFFF.
 */
#include "OstrelCore/Text/UTF8.hpp"

namespace ostrel::UTF8 {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `consumed` set to the
// length of its maximal ill-formed subpart (at least 1).
std::size_t wellFormedLength(std::string_view s, std::size_t i, std::size_t& consumed)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    consumed = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    // C0 and C1 could only start overlong forms, so, like continuation bytes and F5 to FF, they
    // fall through to the final branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 with a second byte below A0 would be an overlong three-byte form.
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 with a second byte below 90 would be an overlong four-byte form.
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A sequence cut off by the end keeps the consumed count so far: a trailing "E2 82"
        // becomes one U+FFFD covering both bytes.
        if (i + k >= s.size())
            return 0;
        const unsigned char b = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max)
            return 0;
        // consumed counts the lead and the continuations accepted so far, so for "E2 41" it stays
        // 1 and 41 is read again as ASCII.
        consumed = k + 1;
    }
    return length;
}

} // namespace

bool isValid(std::string_view bytes)
{
    std::size_t i = 0, consumed = 0;
    while (i < bytes.size()) {
        // ASCII is skipped here without the call.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = wellFormedLength(bytes, i, consumed);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string sanitized(std::string_view bytes)
{
    // Valid input is copied as it is; the rebuilding pass runs only for invalid input.
    if (isValid(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0, consumed = 0;
    while (i < bytes.size()) {
        const std::size_t n = wellFormedLength(bytes, i, consumed);
        if (n == 0) {
            append(out, replacementCharacter);
            // consumed is at least 1, so the loop always advances.
            i += consumed;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::size_t sequenceLength(std::string_view bytes, std::size_t i)
{
    std::size_t consumed = 0;
    // An offset at or past the end gives 0 instead of reading out of range.
    return i < bytes.size() ? wellFormedLength(bytes, i, consumed) : 0;
}

char32_t next(std::string_view text, std::size_t& i)
{
    std::size_t consumed = 0;
    // The caller must keep i below text.size(): the scanner reads text[i] without checking.
    const std::size_t n = wellFormedLength(text, i, consumed);
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    char32_t c;
    switch (n) {
    case 1: c = byte(0); break;
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    case 2: c = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
    case 3: c = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
    case 4:
        c = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
        break;
    default:
        i += consumed;
        return replacementCharacter;
    }
    i += n;
    return c;
}

void append(std::string& out, char32_t c)
{
    // Values that are not scalars are encoded as U+FFFD instead.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = replacementCharacter;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // Example: 0xE9 gives 0xC0 | 0x03 and 0x80 | 0x29, that is C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(std::u32string_view scalars)
{
    std::string out;
    // One byte per scalar is the least the output can need.
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        append(out, c);
    return out;
}

std::u32string decode(std::string_view text)
{
    std::u32string out;
    // Each scalar takes at least one byte, so the text's size is an upper bound.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        out.push_back(next(text, i));
    return out;
}

std::size_t scalarCount(std::string_view text)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Each ill-formed subpart counts as one scalar, matching what decode produces.
        next(text, i);
        ++n;
    }
    return n;
}

} // namespace ostrel::UTF8
