/*
 * Encodes three bytes at a time into four characters, padding a final group of one or two bytes
 * with "=". Decoding shifts six bits per character into an accumulator and emits a byte whenever
 * eight or more bits are pending.
 */
#include "OstrelCore/Text/Base64.hpp"

namespace ostrel::Base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string encode(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // The condition admits only complete groups of three; the one or two bytes left over are
    // handled below.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
        out += alphabet[n & 63];
    }
    if (const size_t rest = bytes.size() - i; rest > 0) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        if (rest == 2)
            n |= uint32_t(bytes[i + 1]) << 8;
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        // Example: the single byte 0x4D gives n = 0x4D0000 and "TQ==". Two bytes give three
        // characters and one "=".
        out += rest == 2 ? alphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t n = 0;
    int bits = 0;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // "=" is allowed only in the last two positions: "QQ=A" passes here, then fails below
            // because data follows the padding.
            if (i + 2 < text.size())
                return std::nullopt;
            ++padding;
            continue;
        }
        if (padding > 0)
            return std::nullopt;
        const int v = valueOf(c);
        if (v < 0)
            return std::nullopt;
        // Older bits shift out of the 32-bit value harmlessly, since only the eight bits above
        // `bits` are ever read.
        n = n << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(n >> bits & 0xff));
        }
    }
    // Leftover bits short of a byte are dropped: "TQ==" carries 12 bits and yields the one byte
    // 0x4D. Empty text yields an empty vector.
    return out;
}

} // namespace ostrel::Base64
