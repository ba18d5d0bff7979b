#include "OstrelApp/TranscriptAccess/RtfWriter.hpp"

#include "OstrelCore/Text/UTF8.hpp"

#include <cstdint>

namespace ostrel::RtfWriter {

namespace {

void appendUnit(std::string& out, std::uint16_t unit)
{
    out += "\\u";
    out += std::to_string(static_cast<std::int16_t>(unit));
    out += '?';
}

} // namespace

std::string fromPlainText(std::string_view text)
{
    const std::string valid = UTF8::isValid(text) ? std::string() : UTF8::sanitized(text);
    // Valid input is read in place; ill-formed input is read through its sanitized copy.
    const std::string_view input = valid.empty() ? text : std::string_view(valid);

    std::string out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Sans;}}\\f0 ";
    out.reserve(out.size() + input.size() + input.size() / 4 + 2);
    std::size_t i = 0;
    while (i < input.size()) {
        const char32_t c = UTF8::next(input, i);
        switch (c) {
        case U'\\': out += "\\\\"; continue;
        case U'{': out += "\\{"; continue;
        case U'}': out += "\\}"; continue;
        case U'\t': out += "\\tab "; continue;
        case U'\r':
            // A CR followed by LF is consumed as one break, so CR LF gives a single \par.
            if (i < input.size() && input[i] == '\n')
                ++i;
            [[fallthrough]];
        case U'\n': out += "\\par "; continue;
        default: break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
            appendUnit(out, static_cast<std::uint16_t>(c));
        } else {
            // Example: U+1F600 gives v 0xF600, hence the units 0xD83D and 0xDE00.
            const char32_t v = c - 0x10000;
            appendUnit(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            appendUnit(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    out += '}';
    return out;
}

} // namespace ostrel::RtfWriter
