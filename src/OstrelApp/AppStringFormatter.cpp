/*
 * Fills the application's format strings with typed arguments without passing the text to printf.
 * format walks the string, copies plain characters, turns %% into one percent sign and hands every
 * other '%' to parsePlaceholder. A parsed placeholder takes its argument either by explicit
 * position or by a running "next" index. It then emits the string, or the integer through
 * integerText and padded. Anything that does not parse, or whose argument is absent or of the
 * other type, is copied as it stands.
 */
#include "OstrelApp/AppStringFormatter.hpp"

namespace ostrel {

namespace {

// Widths beyond this are not placeholders: a hostile table must not make us
// allocate gigabytes of padding.
constexpr size_t kMaxWidthDigits = 3;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits at pos; false when there are none or too many.
bool readNumber(std::string_view s, size_t& pos, size_t maxDigits, size_t& value)
{
    // Example: with maxDigits 3, "42x" yields 42 and leaves pos on 'x'. "1234" fails on the fourth
    // digit with pos after "123"; callers then either drop pos (the lookahead) or give up on the
    // placeholder.
    const size_t start = pos;
    value = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        // The limit is checked before a digit is consumed, so value never holds more than
        // maxDigits digits and cannot overflow for the limits used here (9 and 3).
        if (pos - start == maxDigits)
            return false;
        value = value * 10 + size_t(s[pos] - '0');
        ++pos;
    }
    return pos > start;
}

// Zero fill goes between the sign and the digits, space fill before the sign. For "42", negative,
// width 5 this gives "-0042" or "  -42"; the sign counts toward the width.
std::string padded(std::string digits, bool negative, size_t width, bool zero)
{
    const size_t length = digits.size() + (negative ? 1 : 0);
    if (length >= width)
        return negative ? "-" + digits : digits;
    const std::string fill(width - length, zero ? '0' : ' ');
    if (zero)
        return (negative ? "-" : "") + fill + digits;
    return fill + (negative ? "-" : "") + digits;
}

std::string integerText(std::int64_t value, bool isUnsigned, size_t width, bool zero)
{
    // Unsigned conversions reinterpret the stored int64_t, so -1 prints as 18446744073709551615.
    if (isUnsigned)
        return padded(std::to_string(static_cast<std::uint64_t>(value)), false, width, zero);
    const bool negative = value < 0;
    // Negating INT64_MIN overflows; its magnitude fits an unsigned value.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return padded(std::to_string(magnitude), negative, width, zero);
}

struct Placeholder {
    size_t end = 0;      // index after the conversion
    size_t position = 0; // explicit argument number (1-based), 0 for "next"
    bool zero = false;
    size_t width = 0;
    enum class Kind { text, integer, unsignedInteger } kind = Kind::text;
};

// Parses a placeholder starting at the '%' at pos; false for anything we do not fill.
bool parsePlaceholder(std::string_view s, size_t pos, Placeholder& out)
{
    // The lookahead only commits when the digits end in '$'. In "%05d" the digits "05" are not
    // followed by '$', so i stays put and they are reread as the '0' flag and width 5.
    size_t i = pos + 1;
    // "%N$" picks an argument by position.
    size_t lookahead = i;
    size_t number = 0;
    if (readNumber(s, lookahead, 9, number) && lookahead < s.size() && s[lookahead] == '$') {
        // Positions are 1-based, so "%0$@" is rejected and copied as text.
        if (number == 0)
            return false;
        out.position = number;
        i = lookahead + 1;
    }
    if (i < s.size() && s[i] == '0') {
        out.zero = true;
        ++i;
    }
    // More than three width digits fail the whole placeholder, which bounds the padding any table
    // can request to 999 characters.
    if (i < s.size() && isDigit(s[i]) && !readNumber(s, i, kMaxWidthDigits, out.width))
        return false;
    if (i >= s.size())
        return false;
    // Text placeholders take no flag or width: "%5@" and "%0@" return false and are copied
    // literally.
    if (s[i] == '@') {
        out.kind = Placeholder::Kind::text;
        out.end = i + 1;
        return !out.zero && out.width == 0;
    }
    size_t longs = 0;
    // Up to two 'l's are skipped and only affect parsing, since every integer argument is an
    // int64_t. A third 'l' becomes the conversion character and is rejected.
    while (i < s.size() && s[i] == 'l' && longs < 2) {
        ++longs;
        ++i;
    }
    if (i >= s.size())
        return false;
    const char conversion = s[i];
    if (conversion == 'u') {
        out.kind = Placeholder::Kind::unsignedInteger;
    } else if (conversion == 'd' || conversion == 'i') {
        out.kind = Placeholder::Kind::integer;
    } else {
        return false;
    }
    out.end = i + 1;
    return true;
}

} // namespace

// Returns a pointer into arguments, valid only as long as the caller's span.
const std::int64_t* AppStringFormatter::firstInteger(std::span<const AppFormatArgument> arguments)
{
    for (const auto& argument : arguments) {
        if (const auto* value = std::get_if<std::int64_t>(&argument))
            return value;
    }
    return nullptr;
}

std::string AppStringFormatter::format(std::string_view format, std::span<const AppFormatArgument> arguments)
{
    std::string out;
    out.reserve(format.size() + 16);
    size_t next = 0; // index of the argument for the next unnumbered placeholder
    size_t pos = 0;
    while (pos < format.size()) {
        const char c = format[pos];
        if (c != '%') {
            out.push_back(c);
            ++pos;
            continue;
        }
        // A lone '%' at the very end reaches parsePlaceholder, which fails on the empty remainder,
        // so it is copied.
        if (pos + 1 < format.size() && format[pos + 1] == '%') {
            out.push_back('%');
            pos += 2;
            continue;
        }
        Placeholder placeholder;
        if (!parsePlaceholder(format, pos, placeholder)) {
            out.push_back('%');
            ++pos;
            continue;
        }
        // Unnumbered placeholders advance next even when their argument is missing; numbered ones
        // never touch it. In "%2$@ %@" the second placeholder therefore takes the first argument.
        const size_t index = placeholder.position ? placeholder.position - 1 : next++;
        const AppFormatArgument* argument = index < arguments.size() ? &arguments[index] : nullptr;
        if (placeholder.kind == Placeholder::Kind::text) {
            if (const auto* text = argument ? std::get_if<std::string>(argument) : nullptr)
                out += *text;
            else
                out.append(format.substr(pos, placeholder.end - pos));
        } else {
            if (const auto* value = argument ? std::get_if<std::int64_t>(argument) : nullptr)
                out += integerText(*value, placeholder.kind == Placeholder::Kind::unsignedInteger, placeholder.width,
                                   placeholder.zero);
            else
                out.append(format.substr(pos, placeholder.end - pos));
        }
        pos = placeholder.end;
    }
    return out;
}

} // namespace ostrel
