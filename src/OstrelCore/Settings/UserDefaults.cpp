/*
 * Turns whatever kind of value is stored under a key into the kind a caller asks for. Each typed
 * reader fetches the value with object() and hands it to a static coercion. integerOf falls back
 * on numberOf, and both read text through parseNumber and trimmed. An absent key gives false, 0 or
 * nothing before any coercion runs.
 */
#include "OstrelCore/Settings/UserDefaults.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ostrel {
namespace {

std::string_view trimmed(std::string_view text)
{
    // Only space, tab, LF and CR count as blanks.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The whole text (blanks around it allowed) must be a number; "12abc" is not.
std::optional<double> parseNumber(std::string_view text)
{
    const std::string s(trimmed(text));
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // strtod also accepts forms such as "inf", "nan" and hexadecimal; the text is accepted only
    // when the end pointer reaches its end.
    const double value = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size())
        return std::nullopt;
    return value;
}

int64_t clampToInteger(double value)
{
    // NaN gives 0. Other values are clamped to the int64 range and truncated towards zero: 2.9
    // gives 2, -2.9 gives -2, 1e300 gives the maximum.
    if (std::isnan(value))
        return 0;
    // This literal is 2^63 as a double, one above the int64 maximum, which a double cannot hold
    // exactly.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace

bool UserDefaults::booleanOf(const DefaultsValue& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string()) {
        const std::string text = lowered(trimmed(value.get_ref<const std::string&>()));
        if (text == "true" || text == "yes")
            return true;
        // Other text is true only when it is a non-zero number: "2" is true, while "0.0" and "no"
        // are false.
        const auto number = parseNumber(text);
        return number && *number != 0;
    }
    // Null, arrays, objects and binary data are false.
    return false;
}

int64_t UserDefaults::integerOf(const DefaultsValue& value)
{
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        return v > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(v);
    }
    if (value.is_string()) {
        // Exact integer text keeps all 64 bits; anything else goes through double.
        const std::string_view text = trimmed(value.get_ref<const std::string&>());
        int64_t exact = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exact);
        // "9007199254740993" is kept exactly here, whereas the double path would round it to
        // ...992. from_chars rejects a leading "+", so "+5" takes the double path and still gives
        // 5.
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty())
            return exact;
    }
    // Booleans, floats and non-integer text arrive here: true gives 1, and 3.7 gives 3.
    return clampToInteger(numberOf(value));
}

double UserDefaults::numberOf(const DefaultsValue& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_string())
        return parseNumber(value.get_ref<const std::string&>()).value_or(0);
    return 0;
}

bool UserDefaults::boolean(std::string_view key) const
{
    const auto value = object(key);
    return value && booleanOf(*value);
}

int64_t UserDefaults::integer(std::string_view key) const
{
    const auto value = object(key);
    return value ? integerOf(*value) : 0;
}

double UserDefaults::number(std::string_view key) const
{
    const auto value = object(key);
    return value ? numberOf(*value) : 0;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const
{
    const auto value = object(key);
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return value->get<std::string>();
    // A number becomes its JSON text, such as "1.5"; a Boolean gives nothing.
    if (value->is_number())
        return value->dump();
    return std::nullopt;
}

std::optional<std::string> UserDefaults::data(std::string_view key) const
{
    const auto value = object(key);
    if (!value || !value->is_binary())
        return std::nullopt;
    const auto& bytes = value->get_binary();
    return std::string(bytes.begin(), bytes.end());
}

std::optional<DefaultsValue> UserDefaults::array(std::string_view key) const
{
    auto value = object(key);
    if (!value || !value->is_array())
        return std::nullopt;
    return value;
}

std::optional<DefaultsValue> UserDefaults::dictionary(std::string_view key) const
{
    auto value = object(key);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

void UserDefaults::setData(std::string_view key, std::string_view bytes) { set(key, dataValue(bytes)); }

DefaultsValue UserDefaults::dataValue(std::string_view bytes)
{
    // Stored as nlohmann's binary kind, which data() reads back and string() does not.
    return DefaultsValue::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace ostrel
