/*
 * Tests the structured detector, which merges results from an injected data detector (phone
 * numbers and mailto links) with a table of regex rows, several gated by checksums, and reports
 * spans in Unicode scalar offsets. FakeDataDetector scripts the detector results, and spanOf turns
 * an expected substring into its scalar span, so cases can be written as text. Further tests cover
 * ranges that cut a character, broken table rows, a missing detector, very long input and
 * concurrent detect calls, then the checksum functions and the offset conversion by themselves.
 */
#include "OstrelCore/Redaction/Checksums.hpp"
#include "OstrelCore/Redaction/ScalarOffsets.hpp"
#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"
#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

namespace ostrel {
// gtest calls PrintTo for failure messages, and it must sit in namespace ostrel so that
// argument-dependent lookup finds it.
void PrintTo(const RedactedSpan& s, std::ostream* os)
{
    *os << "{" << s.start << "-" << s.end << " " << RedactionCategories::rawValue(s.category) << " "
        << rawValue(s.source) << (s.isWeak ? " weak" : "") << "}";
}
} // namespace ostrel

using namespace ostrel;
using C = RedactionCategory;
using S = RedactionSource;

namespace {

// Reports exactly the results it is given, like a scripted platform detector.
class FakeDataDetector : public DataDetector {
public:
    explicit FakeDataDetector(std::vector<DataDetectorResult> results = {}) : results_(std::move(results)) {}
    // Ignores the text and returns the same scripted results on every call.
    std::vector<DataDetectorResult> detect(std::string_view) const override { return results_; }

private:
    std::vector<DataDetectorResult> results_;
};

// The scalar span of the first occurrence of `part` in `text`.
RedactedSpan spanOf(std::string_view text, std::string_view part, C category, S source, bool weak = false)
{
    // find gives a byte offset, which is turned into the scalar count of the prefix: in "😀
    // 89161234567" the emoji is 4 bytes but one scalar, so the phone starts at 2. Only the first
    // occurrence is used.
    const auto at = text.find(part);
    EXPECT_NE(at, std::string_view::npos) << part;
    const auto start = static_cast<int64_t>(UTF8::scalarCount(text.substr(0, at)));
    return {start, start + static_cast<int64_t>(UTF8::scalarCount(part)), category, source, weak};
}

std::vector<RedactedSpan> patternSpans(std::string_view text)
{
    // An empty fake detector means only the pattern rows produce spans.
    return StructuredPIIDetector(std::make_shared<FakeDataDetector>()).detect(text);
}

struct Expected {
    std::string part;
    C category;
    S source;
    bool weak = false;
};

struct PatternCase {
    const char* what;
    std::string text;
    std::vector<Expected> spans;
};

TEST(StructuredPIIDetector, EveryPatternRowFindsItsShapeAndSkipsNearMisses)
{
    // The leading number in each name is the table row the case exercises; row 2 is the card row,
    // which the broken-row test also relies on. Passport numbers also match the postal-code row,
    // so those cases expect a second, weak address span over the six digits.
    const PatternCase cases[] = {
        {"0 international phone", "звоните +7 916 123-45-67 вечером", {{"+7 916 123-45-67", C::phone, S::verified}}},
        {"0 near miss: too few digits", "код +7 916 12", {}},
        {"0 near miss: doubled plus", "++79161234567", {}},
        {"1 trunk-prefix phone", "мой номер 89161234567", {{"89161234567", C::phone, S::structured}}},
        {"1 with brackets", "8 (916) 123-45-67", {{"8 (916) 123-45-67", C::phone, S::structured}}},
        {"1 near miss: twelve digits", "891612345678", {}},
        {"2 card", "карта 4111 1111 1111 1111", {{"4111 1111 1111 1111", C::card, S::verified}}},
        {"2 unseparated 16 digits", "4111111111111111", {{"4111111111111111", C::card, S::verified}}},
        {"2 near miss: Luhn fails", "карта 4111 1111 1111 1112", {}},
        {"2 near miss: 17 unseparated", "41111111111111113", {}},
        {"2 17 separated", "4111 1111 1111 1111 3", {{"4111 1111 1111 1111 3", C::card, S::verified}}},
        {"3 SNILS", "СНИЛС 112-233-445 95", {{"112-233-445 95", C::idNumber, S::verified}}},
        {"3 near miss: control", "СНИЛС 112-233-445 96", {}},
        {"4 INN 10", "ИНН 7707083893.", {{"7707083893", C::idNumber, S::verified}}},
        {"4 INN 12", "ИНН 500100732259", {{"500100732259", C::idNumber, S::verified}}},
        {"4 near miss: INN 12 wrong last digit", "ИНН 500100732258", {}},
        {"5 OGRN 13", "ОГРН 1027700132195", {{"1027700132195", C::idNumber, S::verified}}},
        {"5 OGRNIP 15", "ОГРНИП 304500116000157", {{"304500116000157", C::idNumber, S::verified}}},
        {"5 near miss: OGRN control", "ОГРН 1027700132196", {}},
        {"6 IBAN", "IBAN DE89370400440532013000", {{"DE89370400440532013000", C::idNumber, S::verified}}},
        {"6 near miss: mod 97", "IBAN DE89370400440532013001", {}},
        {"6 near miss: lower case", "de89370400440532013000", {}},
        {"7 passport (number only) and the postal-code hint",
         "паспорт серии 4510 № 123456",
         {{"4510 № 123456", C::idNumber, S::verified}, {"123456", C::address, S::structured, true}}},
        {"7 case-insensitive", "ПАСПОРТ 4510 123456", {{"4510 123456", C::idNumber, S::verified}, {"123456", C::address, S::structured, true}}},
        {"7 near miss: five digits", "паспорт 4510 12345", {}},
        {"8 postal code", "индекс 101000 Москва", {{"101000", C::address, S::structured, true}}},
        {"8 near miss: seven digits", "код 1010001", {}},
        {"9 flat", "кв. 12", {{"кв. 12", C::address, S::structured}}},
        {"9 house with block", "Д.5 к.2", {{"Д.5 к.2", C::address, S::structured}}},
        {"9 office with letter", "офис 3б", {{"офис 3б", C::address, S::structured}}},
        {"9 near miss: inside a word", "ткв. 12", {}},
        {"9 near miss: no number", "дома 12", {}},
        {"emoji before a match counts one scalar", "😀 89161234567", {{"89161234567", C::phone, S::structured}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RedactedSpan> expected;
        for (const auto& e : c.spans)
            expected.push_back(spanOf(c.text, e.part, e.category, e.source, e.weak));
        // Whole-vector equality means order, source and weak flags must match too.
        EXPECT_EQ(patternSpans(c.text), expected);
    }
}

TEST(StructuredPIIDetector, DataDetectorResultsComeFirstAndOnlyMailtoAndSeparatedPhonesCount)
{
    using K = DataDetectorResult::Kind;
    // All ASCII, so detector offsets equal scalar offsets: the spaced phone is 19–35, the plain
    // one 36–47, and "tel" is 48–51.
    const std::string text = "a@b.ru http://x.ru +7 916 123-45-67 89161234567 tel";
    const auto detector = std::make_shared<FakeDataDetector>(std::vector<DataDetectorResult>{
        {K::link, 0, 6, "mailto:a@b.ru", "a@b.ru"},
        {K::link, 7, 11, "http://x.ru", "http://x.ru"},
        {K::link, 0, 6, std::nullopt, "a@b.ru"},
        {K::link, 0, 6, "MAILTO:a@b.ru", "a@b.ru"},
        {K::phoneNumber, 19, 16, std::nullopt, "+7 916 123-45-67"},
        {K::phoneNumber, 36, 11, std::nullopt, "89161234567"},
        {K::other, 48, 3, std::nullopt, "tel"},
    });
    const auto spans = StructuredPIIDetector(detector).detect(text);
    // The detector's span comes first, and the pattern span over the same phone stays as a second
    // entry. The http link, the link with no URL, the upper-case MAILTO, the unseparated phone and
    // the "other" result are all dropped; pattern row 1 still finds the unseparated phone.
    const std::vector<RedactedSpan> expected{
        {0, 6, C::email, S::structured, false},
        {19, 35, C::phone, S::structured, false},
        {19, 35, C::phone, S::verified, false},   // pattern 0
        {36, 47, C::phone, S::structured, false}, // pattern 1
    };
    EXPECT_EQ(spans, expected);
}

// Which detector results count, one at a time over a text no pattern row
// matches: a phone needs one of its separators (each one alone suffices), a
// link needs the scheme "mailto" exactly.
TEST(StructuredPIIDetector, EachPhoneSeparatorAloneAndOnlyTheExactMailtoSchemeCount)
{
    using K = DataDetectorResult::Kind;
    // No pattern row matches plain letters, and every row uses the range 0–5, so any span comes
    // from the detector result alone.
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    const struct {
        DataDetectorResult result;
        std::optional<C> category;
    } rows[] = {
        {{K::phoneNumber, 0, 5, std::nullopt, "916-123-45-67"}, C::phone},
        {{K::phoneNumber, 0, 5, std::nullopt, "916 1234567"}, C::phone},
        {{K::phoneNumber, 0, 5, std::nullopt, "+79161234567"}, C::phone},
        {{K::phoneNumber, 0, 5, std::nullopt, "(916)1234567"}, C::phone},
        {{K::phoneNumber, 0, 5, std::nullopt, "9161234567"}, std::nullopt},
        {{K::phoneNumber, 0, 5, std::nullopt, "916.123.4567"}, std::nullopt},
        {{K::link, 0, 5, "mailto:a@b.ru", "a@b.ru"}, C::email},
        {{K::link, 0, 5, "mailtox:a@b.ru", "a@b.ru"}, std::nullopt},
        {{K::link, 0, 5, "mailt:a@b.ru", "a@b.ru"}, std::nullopt},
        {{K::link, 0, 5, "xmailto:a@b.ru", "a@b.ru"}, std::nullopt},
        {{K::link, 0, 5, "mailto", "a@b.ru"}, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto detector = std::make_shared<FakeDataDetector>(std::vector<DataDetectorResult>{row.result});
        const auto spans = StructuredPIIDetector(detector).detect(text);
        const auto what = row.result.url.value_or(row.result.matchedText);
        if (!row.category) {
            EXPECT_TRUE(spans.empty()) << what;
            continue;
        }
        EXPECT_EQ(spans, (std::vector<RedactedSpan>{{0, 5, *row.category, S::structured, false}})) << what;
    }
}

TEST(StructuredPIIDetector, MatchesThatCutACharacterAreWidenedNotDropped)
{
    test::LogCapture log;
    // The postal code's last digit carries a combining mark: the match ends inside that character.
    const std::string text = "индекс 101000\u0301";
    EXPECT_EQ(patternSpans(text), (std::vector<RedactedSpan>{{7, 14, C::address, S::structured, true}}));
    EXPECT_TRUE(log.contains("redaction: widened unmappable address span at {7, 6}"));

    // A detector range that splits the flag's surrogate pairs grows to the whole flag.
    const std::string flag = "x 🇷🇺 y";
    // The flag's two regional indicators are two UTF-16 units each, at 2–6; the range 3–5 cuts
    // both pairs, so the span widens to scalars 2–4.
    const auto detector = std::make_shared<FakeDataDetector>(std::vector<DataDetectorResult>{
        {DataDetectorResult::Kind::phoneNumber, 3, 2, std::nullopt, "- -"}});
    EXPECT_EQ(StructuredPIIDetector(detector).detect(flag),
              (std::vector<RedactedSpan>{{2, 4, C::phone, S::structured, false}}));
    // No log line may carry the matched digits.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("101000"), std::string::npos) << "matched text in the log: " << line;
}

TEST(StructuredPIIDetector, UnmappableDetectorRangesAreDroppedWithALogLine)
{
    test::LogCapture log;
    // "short" has 5 units: the link range 12–17 lies past the end, and the phone range has length
    // zero; both are dropped.
    const auto detector = std::make_shared<FakeDataDetector>(std::vector<DataDetectorResult>{
        {DataDetectorResult::Kind::link, 12, 5, "mailto:a@b.ru", "a@b.ru"},
        {DataDetectorResult::Kind::phoneNumber, 2, 0, std::nullopt, "+"},
    });
    EXPECT_TRUE(StructuredPIIDetector(detector).detect("short").empty());
    EXPECT_TRUE(log.contains("redaction: dropped unmappable email span at {12, 5}"));
    EXPECT_TRUE(log.contains("redaction: dropped unmappable phone span at {2, 0}"));
}

TEST(StructuredPIIDetector, BrokenRowsAreSkippedAndMissingDetectorIsLogged)
{
    test::LogCapture log;
    // patternTable gives a copy that can be edited and passed to the constructor; the broken card
    // row is logged at construction and skipped, and the other rows keep working.
    auto table = StructuredPIIDetector::patternTable();
    table[2].regex = "(?<![\\d-](unclosed";
    const StructuredPIIDetector detector(nullptr, table);
    EXPECT_TRUE(log.contains("redaction: pattern failed to compile, card class skipped"));
    // The card number goes unfound because its row is skipped, while the flat number is still
    // found; the null detector is logged by the time detect has run.
    const std::string text = "4111 1111 1111 1111 и кв. 7";
    EXPECT_EQ(detector.detect(text), (std::vector<RedactedSpan>{spanOf(text, "кв. 7", C::address, S::structured)}));
    EXPECT_TRUE(log.contains("redaction: data detector unavailable - phone/email layer skipped"));
}

TEST(StructuredPIIDetector, AdversarialInputsFinishAndFindTheRealMatch)
{
    // 100 KiB of one digit must finish without a match.
    const std::string digits(100 * 1024, '7');
    EXPECT_TRUE(patternSpans(digits).empty());
    std::string prefixes;
    // Thousands of back-to-back keywords with the number only at the end; the call must still
    // finish and find the passport.
    for (int i = 0; i < 4000; ++i)
        prefixes += "паспорт";
    prefixes += " 4510 123456";
    const auto spans = patternSpans(prefixes);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.front().category, C::idNumber);
    // Without a number at the end every "паспорт" is a failing start.
    prefixes.resize(prefixes.size() - std::string(" 4510 123456").size());
    EXPECT_TRUE(patternSpans(prefixes).empty());
    // The bounded word ending still accepts every real word form.
    const std::string longWord = "паспортизированного гражданина 4510 123456";
    EXPECT_EQ(patternSpans(longWord).front(), spanOf(longWord, "4510 123456", C::idNumber, S::verified));
}

TEST(StructuredPIIDetector, DetectIsSafeOnManyThreads)
{
    const StructuredPIIDetector detector(std::make_shared<FakeDataDetector>());
    // Four spans are expected: the card, the passport, the weak postal-code hint over its six
    // digits, and the flat.
    const std::string text = "карта 4111 1111 1111 1111, паспорт 4510 123456, кв. 5";
    const auto expected = detector.detect(text);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // Four threads each call detect 50 times on one const detector; any result that differs from
    // the single-threaded one is counted.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (detector.detect(text) != expected)
                    ++mismatches;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(expected.size(), 4u);
}

TEST(Checksums, ValidNumbersPassAndOffByOneFails)
{
    using Check = bool (*)(std::span<const int64_t>);
    struct Case {
        const char* what;
        Check check;
        std::string number;
    };
    const Case cases[] = {
        {"luhn 16", Checksums::luhnValid, "4111111111111111"},
        {"luhn 15", Checksums::luhnValid, "378282246310005"},
        {"luhn 13", Checksums::luhnValid, "4222222222222"},
        {"inn 10", Checksums::innValid, "7707083893"},
        {"inn 12", Checksums::innValid, "500100732259"},
        {"snils", Checksums::snilsValid, "11223344595"},
        {"ogrn 13", Checksums::ogrnValid, "1027700132195"},
        {"ogrn 15", Checksums::ogrnValid, "304500116000157"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> digits;
        // Each ASCII digit becomes its value by subtracting '0'.
        for (char ch : c.number)
            digits.push_back(ch - '0');
        EXPECT_TRUE(c.check(digits));
        // The last digit is a control digit, so raising it by one (9 wraps to 0) must fail every
        // rule listed.
        digits.back() = (digits.back() + 1) % 10;
        EXPECT_FALSE(c.check(digits));
    }
    // Lengths outside each rule.
    EXPECT_FALSE(Checksums::luhnValid(std::vector<int64_t>(12, 0)));
    EXPECT_FALSE(Checksums::luhnValid(std::vector<int64_t>(20, 0)));
    EXPECT_FALSE(Checksums::innValid(std::vector<int64_t>(11, 0)));
    EXPECT_FALSE(Checksums::ogrnValid(std::vector<int64_t>(14, 0)));
    EXPECT_FALSE(Checksums::snilsValid(std::vector<int64_t>(10, 0)));
    // A weighted sum of 100 (9·9 + 8·2 + 1·3) counts as control 00.
    EXPECT_TRUE(Checksums::snilsValid(std::vector<int64_t>{9, 2, 0, 0, 0, 0, 0, 0, 3, 0, 0}));
    // The same weights with a control of 10 fail, because a sum of 100 only matches 00.
    EXPECT_FALSE(Checksums::snilsValid(std::vector<int64_t>{9, 2, 0, 0, 0, 0, 0, 0, 3, 1, 0}));
}

TEST(Checksums, IBANMod97)
{
    EXPECT_TRUE(Checksums::ibanValid("DE89370400440532013000"));
    // Lower case and spaces are accepted, while hyphens are not.
    EXPECT_TRUE(Checksums::ibanValid("de89 3704 0044 0532 0130 00"));
    EXPECT_TRUE(Checksums::ibanValid("GB82WEST12345698765432"));
    EXPECT_FALSE(Checksums::ibanValid("DE89370400440532013001"));
    EXPECT_FALSE(Checksums::ibanValid("DE8937040044053"));  // 15 but wrong
    EXPECT_FALSE(Checksums::ibanValid("DE893704004405"));   // 14 characters
    EXPECT_FALSE(Checksums::ibanValid("DE89-3704-0044-0532-0130-00"));
}

TEST(StructuredPIIDetector, ChecksumGate)
{
    struct Case {
        std::string text;
        C category;
        bool passes;
    };
    // Phones fail at 6 digits and pass at 9. Card numbers of 13 or 17 digits fail unseparated but
    // pass with separators, even though the 13-digit number passes Luhn on its own. A digit string
    // never passes as an address.
    const Case cases[] = {
        {"+7 916 12", C::phone, false},  // 6 digits
        {"+7 916 123 45", C::phone, true},
        {"4111111111111111", C::card, true},
        {"41111111111111113", C::card, false}, // 17 unseparated
        {"4111 1111 1111 1111 3", C::card, true},
        {"4222222222222", C::card, false},     // 13 unseparated
        {"4222-2222-22222", C::card, true},
        {"112-233-445 95", C::idNumber, true},
        {"7707083893", C::idNumber, true},
        {"DE89370400440532013000", C::phone, true}, // a leading letter means IBAN whatever the category
        {"7707083893", C::address, false},
        {"١١٢٢٣٣٤٤٥٩٥", C::idNumber, true},     // Arabic-Indic digits count by value
    };
    for (const auto& c : cases)
        EXPECT_EQ(StructuredPIIDetector::checksumPasses(c.text, c.category), c.passes) << c.text;
}

TEST(ScalarOffsets, ExactConversionAndSubstring)
{
    // Offsets count scalars, not bytes: "я" is 2 bytes and the emoji 4, yet each counts one.
    EXPECT_EQ(UnicodeText::scalarSubstring("abcdef", 3, 3), "");
    EXPECT_EQ(UnicodeText::scalarSubstring("я😀б", 1, 3), "😀б");
    EXPECT_FALSE(UnicodeText::scalarRangeFromUTF16("abc", 1, 0));
    // In "😀 ab" the emoji is UTF-16 units 0–1, so units 3–5 are "ab" at scalars 2–4; a zero length
    // or a start inside the pair gives no range.
    EXPECT_EQ(UnicodeText::scalarRangeFromUTF16("😀 ab", 3, 2), (ScalarOffsets::ScalarRange{2, 4}));
    EXPECT_FALSE(UnicodeText::scalarRangeFromUTF16("😀 ab", 1, 2)); // splits the surrogate pair

    // Scalars: e 0, combining mark 1, space 2, emoji 3; UTF-16 units: e 0, mark 1, space 2, emoji
    // 3–4.
    const ScalarOffsets::Index index("e\u0301 😀");
    // Unit 0 alone cuts the e from its mark, so the range widens to scalars 0–2 and is flagged;
    // 0–2 is exact and is not flagged.
    EXPECT_EQ(index.widenedRange(0, 1)->range, (ScalarOffsets::ScalarRange{0, 2}));
    EXPECT_TRUE(index.widenedRange(0, 1)->widened);
    EXPECT_FALSE(index.widenedRange(0, 2)->widened);
    // Unit 4 is the emoji's low surrogate and widens to the whole emoji, scalars 3–4; a range past
    // the end or a negative start gives none.
    EXPECT_EQ(index.widenedRange(4, 1)->range, (ScalarOffsets::ScalarRange{3, 4}));
    EXPECT_FALSE(index.widenedRange(3, 3));
    EXPECT_FALSE(index.widenedRange(-1, 2));
}

} // namespace
