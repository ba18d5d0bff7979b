/*
 * Tests a platform data detector that finds phone numbers and e-mail links in text and reports
 * each match as a UTF-16 offset and length. The language picks a phone region ("ZZ" when there is
 * none), and the region decides whether numbers written without a country code count. Further
 * tests cover the structured PII detector, which takes this detector as its source of phone and
 * e-mail spans, long texts in which every number must be found once at an exact range, and
 * pathological inputs that must still finish.
 */
#include "OstrelPlatform/DataDetector/PlatformDataDetector.hpp"

#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using K = DataDetectorResult::Kind;

namespace {

// The UTF-16 range of the first occurrence of `part`.
std::pair<int64_t, int64_t> utf16RangeOf(std::string_view text, std::string_view part)
{
    const auto at = text.find(part);
    EXPECT_NE(at, std::string_view::npos) << part;
    // The prefix is measured in UTF-16 units to match the detector's offsets: a four-byte emoji
    // counts as two units and each Cyrillic letter as one.
    return {static_cast<int64_t>(UnicodeText::utf16Length(text.substr(0, at))),
            static_cast<int64_t>(UnicodeText::utf16Length(part))};
}

std::vector<std::string> phonesFound(const std::string& language, const std::string& text)
{
    std::vector<std::string> out;
    // Only phone results are kept, in the order reported, so the cases compare phone texts alone.
    for (const auto& r : PlatformDataDetector(language).detect(text))
        if (r.kind == K::phoneNumber)
            out.push_back(r.matchedText);
    return out;
}

TEST(PlatformDataDetector, RegionFollowsLanguage)
{
    EXPECT_EQ(PlatformDataDetector("ru").region(), "RU");
    // Only the language part before the hyphen is used, and it is upper-cased. A language with no
    // known region, the empty one included, maps to "ZZ".
    EXPECT_EQ(PlatformDataDetector("RU-ru").region(), "RU");
    EXPECT_EQ(PlatformDataDetector("en").region(), "ZZ");
    EXPECT_EQ(PlatformDataDetector("").region(), "ZZ");
}

TEST(PlatformDataDetector, FindsRussianAndInternationalPhones)
{
    struct Case {
        const char* language;
        std::string text;
        std::vector<std::string> phones;
    };
    // Results come in text order. With a Russian region the domestic form with a leading 8 and
    // parentheses counts, while a year or a count in running text does not.
    const Case cases[] = {
        {"ru", "Перезвоните на 8 (916) 123-45-67 после обеда", {"8 (916) 123-45-67"}},
        {"ru", "мобильный +7 916 123 45 67, рабочий +44 20 7946 0958", {"+7 916 123 45 67", "+44 20 7946 0958"}},
        {"en", "call +44 20 7946 0958 or +1 650-253-0000", {"+44 20 7946 0958", "+1 650-253-0000"}},
        // Without a region only numbers written with a country code count.
        {"en", "call 8 (916) 123-45-67", {}},
        {"ru", "в 2024 году было 15 встреч", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phonesFound(c.language, c.text), c.phones) << c.text;
}

TEST(PlatformDataDetector, ReportsUTF16RangesAfterWideCharacters)
{
    const std::string text = "😀 Анна: +7 916 123-45-67 и anna.petrova@mail.ru";
    const auto results = PlatformDataDetector("ru").detect(text);
    // Exactly two results, the phone and then the e-mail. The leading emoji makes byte offsets and
    // UTF-16 offsets differ, so offsets given in bytes would fail here.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].kind, K::phoneNumber);
    EXPECT_EQ(std::make_pair(results[0].location, results[0].length), utf16RangeOf(text, "+7 916 123-45-67"));
    EXPECT_EQ(results[1].kind, K::link);
    // An e-mail comes back as a link whose url carries a mailto: prefix.
    EXPECT_EQ(results[1].url, "mailto:anna.petrova@mail.ru");
    EXPECT_EQ(std::make_pair(results[1].location, results[1].length), utf16RangeOf(text, "anna.petrova@mail.ru"));
}

TEST(PlatformDataDetector, EmailLinksOnly)
{
    struct Case {
        std::string text;
        std::vector<std::string> urls;
    };
    // A trailing period is left out of the address, and addresses with non-ASCII local parts and
    // domains are accepted. A web URL yields no link, and neither does a bare @ or a domain
    // without a dot.
    const Case cases[] = {
        {"пишите на ivan_1+work@example.co.uk.", {"mailto:ivan_1+work@example.co.uk"}},
        {"адрес иван@почта.рф", {"mailto:иван@почта.рф"}},
        {"сайт https://example.com/path", {}},
        {"собака @ без имени и a@b", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> urls;
        for (const auto& r : PlatformDataDetector("ru").detect(c.text))
            if (r.kind == K::link)
                urls.push_back(r.url.value_or(""));
        EXPECT_EQ(urls, c.urls) << c.text;
    }
}

TEST(PlatformDataDetector, StructuredDetectorUsesItForPhonesAndEmails)
{
    const StructuredPIIDetector detector(std::make_shared<PlatformDataDetector>("ru"));
    const std::string text = "Анна, 8 916 123-45-67, anna@mail.ru";
    const auto spans = detector.detect(text);
    ASSERT_GE(spans.size(), 2u);
    // The spans are in UTF-16 units, and the second field is an end, not a length. The phone
    // starts at 6, after a four-letter name, a comma and a space, and ends at 21, 6 plus its 15
    // characters. The e-mail starts at 23, after ", ", and ends at 35, 23 plus 12.
    EXPECT_EQ(spans[0], (RedactedSpan{6, 21, RedactionCategory::phone, RedactionSource::structured, false}));
    EXPECT_EQ(spans[1], (RedactedSpan{23, 35, RedactionCategory::email, RedactionSource::structured, false}));
}

TEST(PlatformDataDetector, LongTextsFindEveryNumberOnceWithExactRanges)
{
    // Long enough to cross many internal window borders at every possible offset.
    std::string text;
    std::vector<std::pair<int64_t, int64_t>> expected;
    // A run of 0 to 6 'x' characters before each block shifts the numbers to varied offsets
    // against the detector's internal windows. Last digits from 10 to 99 keep every number the
    // same length. The expected length is phone.size() in bytes, which equals its UTF-16 length
    // only because the phone is ASCII.
    for (int i = 0; i < 400; ++i) {
        text += std::string(static_cast<std::size_t>(i % 7), 'x') + " Ёж: ";
        const std::string phone = "8 (916) 123-45-" + std::to_string(10 + i % 90);
        expected.emplace_back(static_cast<int64_t>(UnicodeText::utf16Length(text)),
                              static_cast<int64_t>(phone.size()));
        text += phone + ", ";
    }
    std::vector<std::pair<int64_t, int64_t>> found;
    for (const auto& r : PlatformDataDetector("ru").detect(text))
        found.emplace_back(r.location, r.length);
    // Comparing the whole list catches a missed number, a number found twice across a window
    // border, and a shifted range.
    EXPECT_EQ(found, expected);
}

TEST(PlatformDataDetector, HostileInputsFinish)
{
    const PlatformDataDetector detector("ru");
    // 100 KiB of digits and 40,000 bytes of repeated "a." must come back empty in finite time.
    // Invalid UTF-8 before a number must not stop detection: at most the one number is reported.
    EXPECT_TRUE(detector.detect(std::string(100 * 1024, '7')).empty());
    std::string addresses;
    for (int i = 0; i < 20000; ++i)
        addresses += "a.";
    EXPECT_TRUE(detector.detect(addresses).empty());
    EXPECT_TRUE(detector.detect("\xff\xfe +7 916").size() <= 1);
}

} // namespace
