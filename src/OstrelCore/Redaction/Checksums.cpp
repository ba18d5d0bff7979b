/*
 * Check-digit tests for digit sequences and for IBAN text, each answering false for any length it
 * does not handle, so the helpers never index past the span. luhnValid, innValid, snilsValid and
 * ogrnValid take digits already split out, while ibanValid takes raw text and splits it into
 * characters itself.
 */
#include "OstrelCore/Redaction/Checksums.hpp"

#include "OstrelCore/Text/UnicodeText.hpp"

#include <array>
#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ostrel::Checksums {
namespace {

template <std::size_t N>
int64_t control(std::span<const int64_t> digits, const std::array<int64_t, N>& weights)
{
    int64_t sum = 0;
    for (std::size_t i = 0; i < N; ++i)
        sum += weights[i] * digits[i];
    // A remainder of 10 becomes 0: a weighted sum of 21 gives 21 % 11 = 10, hence check digit 0.
    // Only the first N digits are read, so callers pass at least N.
    return sum % 11 % 10;
}

// The number formed by the first `count` digits, modulo `modulus`.
int64_t prefixModulo(std::span<const int64_t> digits, std::size_t count, int64_t modulus)
{
    int64_t m = 0;
    for (std::size_t i = 0; i < count; ++i)
        m = (m * 10 + digits[i]) % modulus;
    return m;
}

} // namespace

bool luhnValid(std::span<const int64_t> digits)
{
    if (digits.size() < 13 || digits.size() > 19)
        return false;
    int64_t sum = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int64_t d = *it;
        // Every second digit from the right is doubled, and a result above 9 loses 9: 8 doubles to
        // 16 and counts as 7.
        if (doubled) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

bool innValid(std::span<const int64_t> digits)
{
    if (digits.size() == 10)
        return control(digits, std::array<int64_t, 9>{2, 4, 10, 3, 5, 9, 4, 6, 8}) == digits[9];
    if (digits.size() == 12)
        return control(digits, std::array<int64_t, 10>{7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == digits[10]
            && control(digits, std::array<int64_t, 11>{3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == digits[11];
    return false;
}

bool snilsValid(std::span<const int64_t> digits)
{
    if (digits.size() != 11)
        return false;
    int64_t sum = 0;
    for (std::size_t i = 0; i < 9; ++i)
        sum += static_cast<int64_t>(9 - i) * digits[i];
    int64_t r = sum % 101;
    // A remainder of 100 counts as 0; the result is compared with the last two digits read as one
    // two-digit number.
    if (r == 100)
        r = 0;
    return r == 10 * digits[9] + digits[10];
}

bool ogrnValid(std::span<const int64_t> digits)
{
    if (digits.size() == 13)
        return prefixModulo(digits, 12, 11) % 10 == digits[12];
    if (digits.size() == 15)
        return prefixModulo(digits, 14, 13) % 10 == digits[14];
    return false;
}

bool ibanValid(std::string_view text)
{
    std::string compact;
    for (const char c : text)
        if (c != ' ')
            compact += c;
    std::string upper;
    icu::UnicodeString::fromUTF8(compact).toUpper(icu::Locale::getRoot()).toUTF8String(upper);

    const auto characters = UnicodeText::characters(upper);
    if (characters.size() < 15 || characters.size() > 34)
        return false;
    // The first four characters move to the end before the remainder is taken.
    std::vector<std::string_view> rotated(characters.begin() + 4, characters.end());
    rotated.insert(rotated.end(), characters.begin(), characters.begin() + 4);

    int64_t m = 0;
    for (const std::string_view c : rotated) {
        if (c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z') {
            // Letters count as 10 to 35 and take two decimal places, so 'B' appends 11.
            m = (m * 100 + (c[0] - 'A' + 10)) % 97;
            continue;
        }
        const auto value = UnicodeText::isNumber(c) ? UnicodeText::wholeNumberValue(c) : std::nullopt;
        if (!value || *value < 0)
            return false;
        // A numeric character whose value is above 9 takes two decimal places, like a letter.
        m = *value <= 9 ? (m * 10 + *value) % 97 : (m * 100 + *value) % 97;
    }
    // A valid IBAN leaves a remainder of 1 modulo 97.
    return m == 1;
}

} // namespace ostrel::Checksums
