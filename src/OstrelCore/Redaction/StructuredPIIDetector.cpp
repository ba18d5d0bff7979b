/*
 * Finds structured personal data in one text in two layers. First, an optional data detector's
 * results are mapped to e-mail or phone spans. Then every compiled pattern row is run as an ICU
 * regular expression over a UTF-16 copy of the text. Rows that need a check keep a match only if
 * checksumPasses accepts it, and such a match becomes verified. SpanMaker turns the UTF-16 offsets
 * from both layers into widened scalar ranges. The compiled table is immutable and held by
 * shared_ptr, so detect keeps no state between calls.
 */
#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Redaction/Checksums.hpp"
#include "OstrelCore/Redaction/ScalarOffsets.hpp"
#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

#include <optional>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace ostrel {

// A row exists only for a pattern that compiled, so there may be fewer rows than patterns.
struct StructuredPIIDetector::CompiledTable {
    struct Row {
        Pattern pattern;
        // Shared read-only: ICU allows matchers from one pattern on many threads.
        std::unique_ptr<icu::RegexPattern> regex;
    };
    std::vector<Row> rows;

    explicit CompiledTable(const std::vector<Pattern>& patterns)
    {
        for (const auto& pattern : patterns) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError{};
            std::unique_ptr<icu::RegexPattern> regex(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern.regex), 0, parseError, status));
            if (U_FAILURE(status) || !regex) {
                ostrelLog("redaction: pattern failed to compile, "
                          + std::string(RedactionCategories::rawValue(pattern.category)) + " class skipped");
                continue;
            }
            rows.push_back({pattern, std::move(regex)});
        }
    }
};

namespace {

std::string rangeDescription(int64_t location, int64_t length)
{
    return "{" + std::to_string(location) + ", " + std::to_string(length) + "}";
}

// Converts and widens each match of one text; the index is built on the first
// match only, so texts without personal data cost nothing here.
class SpanMaker {
public:
    // Holds a view, so the text must outlive the maker; in detect it is rawText or the local
    // sanitized copy.
    explicit SpanMaker(std::string_view text) : text_(text) {}

    std::optional<UnicodeText::ScalarRange> convert(int64_t location, int64_t length, RedactionCategory category)
    {
        if (!index_)
            index_.emplace(text_);
        const auto conversion = index_->widenedRange(location, length);
        const std::string raw(RedactionCategories::rawValue(category));
        if (!conversion) {
            // The log carries only the category and the UTF-16 range, never the matched text.
            ostrelLog("redaction: dropped unmappable " + raw + " span at " + rangeDescription(location, length));
            return std::nullopt;
        }
        if (conversion->widened)
            ostrelLog("redaction: widened unmappable " + raw + " span at " + rangeDescription(location, length)
                      + " to whole characters");
        return conversion->range;
    }

private:
    std::string_view text_;
    std::optional<ScalarOffsets::Index> index_;
};

bool hasPhoneSeparator(std::string_view matched)
{
    // A phone result counts only with a space, plus, parenthesis or hyphen in it, so the data
    // detector's bare digit run such as 89161234567 is not taken here.
    return matched.find_first_of(" +()-") != std::string_view::npos;
}

bool isMailto(const std::optional<std::string>& url)
{
    // The scheme is the part before the first ":"; it must be exactly "mailto".
    if (!url)
        return false;
    const auto colon = url->find(':');
    // Equal only when the text before the first colon is exactly "mailto", so "MAILTO:" and
    // "mailto2:" fail.
    return colon != std::string::npos && url->compare(0, colon, "mailto") == 0;
}

} // namespace

const std::vector<StructuredPIIDetector::Pattern>& StructuredPIIDetector::patternTable()
{
    using C = RedactionCategory;
    // The three flags after the category are needsChecksum, isWeak and elevated. Checksum rows
    // keep a match only if it passes. The postal-code row is the weak one, and the passport row
    // goes to verified without a check. Digit lookarounds stop a match from starting or ending
    // inside a longer digit run. The card row takes 13 to 19 digits, with single spaces or hyphens
    // allowed between them. Several rows can match the same digits.
    static const std::vector<Pattern> table{
        // International numbers.
        {R"((?<![\d+])\+\d(?:[ ()-]{0,2}\d){7,14}(?![\d-]))", C::phone, true, false, false},
        // Russian trunk-prefix numbers.
        {R"((?<![\d+])8[\s(-]{0,2}\d{3}[\s)-]{0,2}\d{3}[\s-]?\d{2}[\s-]?\d{2}(?!\d))", C::phone, false, false, false},
        {R"((?<![\d-])(?:\d[ -]?){12,18}\d(?![\d-]))", C::card, true, false, false},
        // SNILS shape.
        {R"((?<!\d)\d{3}[- ]\d{3}[- ]\d{3}[- ]?\d{2}(?!\d))", C::idNumber, true, false, false},
        // INN shape, 10 or 12 digits.
        {R"((?<![\d-])\d{10}(?:\d{2})?(?![\d-]))", C::idNumber, true, false, false},
        // OGRN shape, 13 or 15 digits.
        {R"((?<![\d-])\d{13}(?:\d{2})?(?![\d-]))", C::idNumber, true, false, false},
        // IBAN shape.
        {R"((?<![A-Z0-9])[A-Z]{2}\d{2}[A-Z0-9]{11,30}(?![A-Z0-9]))", C::idNumber, true, false, false},
        // Passport number after the word for passport or series; the span is the number only.
        // The word's ending is bounded: an unbounded \w* made text of repeated "паспорт"
        // quadratic, and no real word form comes near 40 letters.
        {R"((?i)(?:паспорт\w{0,40}|сери[яи])\D{0,15}(\d{4}\s?(?:№|N|номер)?\s?\d{6})(?!\d))", C::idNumber, false, false,
         true},
        // Six-digit postal code: only a hint.
        {R"((?<![\d-])\d{6}(?![\d-]))", C::address, false, true, false},
        // House, flat, office, building, block and premises numbers.
        {R"((?i)(?<![а-яё])(?:д|дом|кв|квартира|офис|оф|стр|строение|корп|корпус|пом|помещ)\.?\s?\d+[а-яa-z]?(?:\s?(?:[/-]|к\.?)\s?\d+[а-яa-z]?)?(?![\wа-яё]))",
         C::address, false, false, false},
    };
    return table;
}

StructuredPIIDetector::StructuredPIIDetector(std::shared_ptr<const DataDetector> dataDetector)
    : dataDetector_(std::move(dataDetector))
{
    // Compiling costs far more than detecting, so the built-in table is compiled once.
    static const auto shared = std::make_shared<const CompiledTable>(patternTable());
    table_ = shared;
}

StructuredPIIDetector::StructuredPIIDetector(std::shared_ptr<const DataDetector> dataDetector,
                                             const std::vector<Pattern>& patterns)
    : dataDetector_(std::move(dataDetector))
    , table_(std::make_shared<const CompiledTable>(patterns))
{
}

bool StructuredPIIDetector::checksumPasses(std::string_view text, RedactionCategory category)
{
    const auto characters = UnicodeText::characters(text);
    // Among the built-in checksum rows only the IBAN one starts with a letter; any match that does
    // goes to ibanValid, whatever the category.
    if (!characters.empty() && UnicodeText::isLetter(characters.front()))
        return Checksums::ibanValid(text);

    // Only characters with a whole-number value are kept, so separators fall away; "4276 1600 1234
    // 5678" gives 16 digits.
    std::vector<int64_t> digits;
    for (const auto character : characters)
        if (UnicodeText::isNumber(character))
            if (const auto value = UnicodeText::wholeNumberValue(character))
                digits.push_back(*value);

    switch (category) {
    case RedactionCategory::phone:
        // For phones the check is only the digit count, 8 to 15.
        return digits.size() >= 8 && digits.size() <= 15;
    case RedactionCategory::card:
        // With a space or hyphen present, any length the row allows is Luhn-checked. A bare run
        // must have 15, 16, 18 or 19 digits, so a plain 13-, 14- or 17-digit run is never a card.
        if (text.find_first_of(" -") != std::string_view::npos)
            return Checksums::luhnValid(digits);
        if (digits.size() == 15 || digits.size() == 16 || digits.size() == 18 || digits.size() == 19)
            return Checksums::luhnValid(digits);
        return false;
    case RedactionCategory::idNumber:
        // The digit count chooses the number type. "123-456-789 01" has 11 digits, so it is
        // checked as a SNILS; 10 or 12 digits are an INN, and 13 or 15 an OGRN.
        switch (digits.size()) {
        case 10:
        case 12: return Checksums::innValid(digits);
        case 11: return Checksums::snilsValid(digits);
        case 13:
        case 15: return Checksums::ogrnValid(digits);
        default: return false;
        }
    // Every other category fails the gate.
    default:
        return false;
    }
}

std::vector<RedactedSpan> StructuredPIIDetector::detect(std::string_view rawText) const
{
    // Everything below assumes well-formed UTF-8; callers normally pass it already.
    std::string sanitized;
    std::string_view text = rawText;
    // Only invalid input is copied; returned offsets then count scalars of the sanitized string.
    if (!UTF8::isValid(rawText)) {
        sanitized = UTF8::sanitized(rawText);
        text = sanitized;
    }
    std::vector<RedactedSpan> spans;
    // One maker serves both layers, so all offsets are read against the same text and its index is
    // built at most once.
    SpanMaker maker(text);

    if (!dataDetector_) {
        ostrelLog("redaction: data detector unavailable - phone/email layer skipped");
    } else {
        for (const auto& result : dataDetector_->detect(text)) {
            std::optional<RedactionCategory> category;
            if (result.kind == DataDetectorResult::Kind::link && isMailto(result.url))
                category = RedactionCategory::email;
            else if (result.kind == DataDetectorResult::Kind::phoneNumber && hasPhoneSeparator(result.matchedText))
                category = RedactionCategory::phone;
            if (!category)
                continue;
            if (const auto range = maker.convert(result.location, result.length, *category))
                spans.push_back({range->start, range->end, *category, RedactionSource::structured, false});
        }
    }

    // Matching on UTF-16 makes ICU offsets the same unit the data detector reports, which
    // SpanMaker expects.
    const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (const auto& row : table_->rows) {
        UErrorCode status = U_ZERO_ERROR;
        // A fresh matcher per row and call keeps all match state local to this call.
        std::unique_ptr<icu::RegexMatcher> matcher(row.regex->matcher(utf16, status));
        if (U_FAILURE(status) || !matcher)
            continue;
        const bool hasGroup = matcher->groupCount() >= 1;
        while (matcher->find(status) && U_SUCCESS(status)) {
            // The group is used only when it took part in the match; "паспорт 4510 123456" yields
            // a span over "4510 123456" alone.
            const bool useGroup = hasGroup && matcher->start(1, status) >= 0;
            const int32_t start = useGroup ? matcher->start(1, status) : matcher->start(status);
            const int32_t end = useGroup ? matcher->end(1, status) : matcher->end(status);
            if (U_FAILURE(status))
                break;
            const auto& p = row.pattern;
            // An elevated row is verified even without a checksum.
            RedactionSource source = p.elevated ? RedactionSource::verified : RedactionSource::structured;
            bool weak = p.isWeak;
            if (p.needsChecksum) {
                std::string matched;
                // The match is converted back to UTF-8 only for rows that need the checksum.
                utf16.tempSubStringBetween(start, end).toUTF8String(matched);
                if (!checksumPasses(matched, p.category))
                    continue;
                source = RedactionSource::verified;
                weak = false;
            }
            if (const auto range = maker.convert(start, end - start, p.category))
                spans.push_back({range->start, range->end, p.category, source, weak});
        }
        // The row's matches found before the error are kept.
        if (U_FAILURE(status))
            ostrelLog("redaction: pattern search stopped early, " + std::string(RedactionCategories::rawValue(row.pattern.category))
                      + " class: " + u_errorName(status));
    }
    return spans;
}

} // namespace ostrel
