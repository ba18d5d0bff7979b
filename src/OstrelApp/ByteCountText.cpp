/*
 * Formats a byte count with decimal units. It shows whole bytes below 1000, otherwise steps up
 * from KB until the rounded value stays below 1000. Trailing zeros are trimmed, and the result is
 * localized for Russian with a decimal comma and Russian unit names.
 */
#include "OstrelApp/ByteCountText.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace ostrel::ByteCountText {

std::string fileStyle(int64_t bytes, std::string_view language)
{
    const bool ru = language == "ru";
    if (bytes == 0)
        return ru ? "0 КБ" : "Zero KB";
    const bool negative = bytes < 0;
    // Through unsigned: the magnitude of INT64_MIN has no int64_t.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(bytes) : uint64_t(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) {
        if (ru)
            return sign + std::to_string(magnitude) + " байт";
        return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
    }
    static constexpr std::array<std::string_view, 5> en{"KB", "MB", "GB", "TB", "PB"};
    static constexpr std::array<std::string_view, 5> rus{"КБ", "МБ", "ГБ", "ТБ", "ПБ"};
    double value = double(magnitude) / 1000.0;
    size_t unit = 0;
    const auto fractionFor = [](size_t u) { return u == 0 ? 0 : u == 1 ? 1 : 2; };
    // Move up while the value would round to 1000 in this unit.
    while (unit + 1 < en.size()) {
        const double scale = std::pow(10.0, fractionFor(unit));
        if (std::round(value * scale) / scale < 1000.0)
            break;
        value /= 1000.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", fractionFor(unit), value);
    std::string number(text);
    // Trimming only runs when a point was printed; otherwise KB values such as "100" would lose
    // real zeros.
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0')
            number.pop_back();
        if (number.back() == '.')
            number.pop_back();
    }
    if (ru)
        for (auto& c : number)
            if (c == '.')
                c = ',';
    return sign + number + " " + std::string(ru ? rus[unit] : en[unit]);
}

} // namespace ostrel::ByteCountText
