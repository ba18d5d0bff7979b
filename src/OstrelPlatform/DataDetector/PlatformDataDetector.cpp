#include "OstrelPlatform/DataDetector/PlatformDataDetector.hpp"

#include "OstrelCore/Redaction/PlaceholderRenderer.hpp"
#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace ostrel {
namespace {

// The lookbehind lets a search start only at the beginning of a run of
// address characters, so a long run without "@" is scanned once, not once per
// position.
constexpr const char* kEmailPattern =
    R"((?<![\w.%+-])[\w%+-]+(?:\.[\w%+-]+)*@[\w-]+(?:\.[\w-]+)*\.\p{L}{2,}(?![\w-]))";

// Caps the matcher's candidate attempts per window: the library's own bound on
// work for hostile input.
constexpr int kMaxPhoneTries = 2048;
constexpr std::size_t kPhoneWindowBytes = 4096;
// Far longer than any written phone number.
constexpr std::size_t kPhoneMarginBytes = 256;

const icu::RegexPattern& emailPattern()
{
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> p(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kEmailPattern), 0, parseError, status));
        if (U_FAILURE(status) || !p)
            throw std::logic_error(std::string("e-mail pattern does not compile: ") + u_errorName(status));
        return p;
    }();
    return *pattern;
}

// UTF-16 length of the valid UTF-8 bytes [from, to).
int64_t utf16Units(std::string_view text, std::size_t from, std::size_t to)
{
    return static_cast<int64_t>(UnicodeText::utf16Length(text.substr(from, to - from)));
}

// A window border at or after `from`: just after the next white space within a
// short search, else the next scalar boundary; the text's end when near it.
std::size_t cutPoint(std::string_view text, std::size_t from)
{
    if (from >= text.size())
        return text.size();
    const std::size_t limit = std::min(text.size(), from + kPhoneMarginBytes);
    for (std::size_t i = from; i < limit; ++i)
        if (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')
            return i + 1;
    std::size_t i = from;
    while (i < text.size() && !UTF8::isScalarBoundary(text, i))
        ++i;
    return i;
}

struct PhoneMatch {
    std::size_t start;
    std::size_t end;
    std::string raw;
};

// Byte ranges of the numbers libphonenumber finds in valid UTF-8.
std::vector<PhoneMatch> phoneMatches(std::string_view window, const std::string& region)
{
    using i18n::phonenumbers::PhoneNumberMatch;
    using i18n::phonenumbers::PhoneNumberMatcher;
    using i18n::phonenumbers::PhoneNumberUtil;
    const std::string text(window);
    PhoneNumberMatcher matcher(*PhoneNumberUtil::GetInstance(), text, region, PhoneNumberMatcher::VALID,
                               kMaxPhoneTries);
    std::vector<PhoneMatch> matches;
    PhoneNumberMatch match;
    while (matcher.HasNext() && matcher.Next(&match)) {
        if (match.start() < 0 || match.length() <= 0)
            continue;
        const auto start = static_cast<std::size_t>(match.start());
        const auto end = start + static_cast<std::size_t>(match.length());
        if (end > text.size() || !UTF8::isScalarBoundary(text, start) || !UTF8::isScalarBoundary(text, end))
            continue;
        matches.push_back({start, end, match.raw_string()});
    }
    return matches;
}

} // namespace

PlatformDataDetector::PlatformDataDetector(const std::string& language)
{
    region_ = PlaceholderRenderer::isRussian(language) ? "RU" : "ZZ";
}

std::vector<DataDetectorResult> PlatformDataDetector::detect(std::string_view rawText) const
{
    const std::string text = UTF8::isValid(rawText) ? std::string(rawText) : UTF8::sanitized(rawText);
    std::vector<DataDetectorResult> results;

    const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(emailPattern().matcher(utf16, status));
    while (matcher && U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        std::string address;
        utf16.tempSubStringBetween(start, end).toUTF8String(address);
        results.push_back({DataDetectorResult::Kind::link, start, end - start, "mailto:" + address, address});
    }

    // The matcher costs time proportional to the rest of the text for every
    // number it finds, so a long text goes through it in windows: each window
    // owns the numbers that start in it and reads a margin past its end, so a
    // number across the border is still seen whole.
    std::size_t byte = 0;
    int64_t unit = 0;
    std::size_t acceptedEnd = 0;
    for (std::size_t own = 0; own < text.size();) {
        const std::size_t ownEnd = cutPoint(text, own + kPhoneWindowBytes);
        const std::size_t windowEnd = cutPoint(text, ownEnd + kPhoneMarginBytes);
        for (const auto& [start, end, raw] : phoneMatches(text.substr(own, windowEnd - own), region_)) {
            const std::size_t absStart = own + start;
            const std::size_t absEnd = own + end;
            if (absStart >= ownEnd || absStart < acceptedEnd || absStart < byte)
                continue;
            unit += utf16Units(text, byte, absStart);
            byte = absStart;
            acceptedEnd = absEnd;
            results.push_back({DataDetectorResult::Kind::phoneNumber, unit, utf16Units(text, absStart, absEnd),
                               std::nullopt, raw});
        }
        own = ownEnd;
    }
    // One detector reports in text order.
    std::stable_sort(results.begin(), results.end(),
                     [](const DataDetectorResult& a, const DataDetectorResult& b) { return a.location < b.location; });
    return results;
}

} // namespace ostrel
