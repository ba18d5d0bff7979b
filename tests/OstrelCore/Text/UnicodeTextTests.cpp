/*
 * Checks the Unicode helpers the transcripts rely on. Characters are extended grapheme clusters,
 * counted and sliced from UTF-8. Further tests cover letter and number tests, context-free full
 * lowercasing, NFC and NFD, two kinds of trimming, and general categories. UTF-16 and UTF-8
 * offsets are turned into scalar ranges, which fail when they split a scalar or a character. UTF8
 * sanitises ill-formed bytes with one U+FFFD per maximal subpart, and decodes and encodes. A final
 * test calls characterCount from several threads at once.
 */
#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;
using UnicodeText::ScalarRange;

namespace {

TEST(UnicodeText, CharacterCountFollowsExtendedGraphemeClusters)
{
    struct Case {
        const char* text;
        std::size_t count;
    };
    // "\r\r\n" counts 2 because the lone CR stands alone and the CR LF pair joins. Four regional
    // indicators pair into two flags. The keycap sequence is one character, and "!" makes 2.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},                                       // CR LF is one character
        {"\r\r\n", 2},
        {"Привет", 6},
        {"e\u0301", 1},                                      // combining acute
        {"\u0438\u0306", 1},                                 // й decomposed
        {"a\u0308\u0323b", 2},                               // two marks on one base
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},   // ZWJ family
        {"\U0001F44D\U0001F3FD", 1},                         // skin-tone modifier
        {"\U0001F1F7\U0001F1FA\U0001F1EC\U0001F1E7", 2},     // two flags
        {"1\uFE0F\u20E3!", 2},                               // keycap sequence
    };
    // The count and the sliced characters must agree for every case.
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeText::characterCount(c.text), c.count) << c.text;
        EXPECT_EQ(UnicodeText::characters(c.text).size(), c.count) << c.text;
    }
}

TEST(UnicodeText, CharactersAreSlicesOfTheText)
{
    // In bytes, "a" takes 1 and U+0301 takes 2, so offset 3 is where the ZWJ family begins. Offset
    // 1 lies before the mark and offset 4 inside the 4-byte emoji.
    const std::string text = "a\u0301\U0001F468\u200D\U0001F469x";
    const auto chars = UnicodeText::characters(text);
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[0], "a\u0301");
    EXPECT_EQ(chars[1], "\U0001F468\u200D\U0001F469");
    EXPECT_EQ(chars[2], "x");
    EXPECT_TRUE(UnicodeText::isCharacterBoundary(text, 3));
    EXPECT_FALSE(UnicodeText::isCharacterBoundary(text, 1)); // before the combining mark
    EXPECT_FALSE(UnicodeText::isCharacterBoundary(text, 4)); // inside a scalar
}

TEST(UnicodeText, LetterAndNumberTests)
{
    struct Case {
        const char* character;
        bool letter;
        bool number;
        std::optional<int64_t> whole;
    };
    // A whole value exists only for a single scalar with an integer numeric value. ½ is a number
    // without one, and the multi-scalar keycap has none. Ⅻ and 万 count as both letter and number.
    // A lone combining mark, a no-break space, an emoji and empty text are neither.
    const Case cases[] = {
        {"a", true, false, std::nullopt},
        {"Ж", true, false, std::nullopt},
        {"e\u0301", true, false, std::nullopt},
        {"7", false, true, 7},
        {"\u0663", false, true, 3},         // Arabic-Indic three
        {"\u00BD", false, true, std::nullopt}, // ½: a number without a whole value
        {"\u216B", true, true, 12},          // Ⅻ: letter number
        {"\u2460", false, true, 1},          // ①
        {"\u4E07", true, true, 10000},       // 万
        {"1\uFE0F\u20E3", false, true, std::nullopt}, // keycap: several scalars
        {",", false, false, std::nullopt},
        {"\u00A0", false, false, std::nullopt},
        {"\U0001F600", false, false, std::nullopt},
        {"\u0301", false, false, std::nullopt},
        {"", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeText::isLetter(c.character), c.letter) << c.character;
        EXPECT_EQ(UnicodeText::isNumber(c.character), c.number) << c.character;
        EXPECT_EQ(UnicodeText::wholeNumberValue(c.character), c.whole) << c.character;
    }
}

TEST(UnicodeText, LowercasingIsTheFullMappingWithoutContext)
{
    struct Case {
        const char* text;
        const char* lower;
    };
    // The mapping ignores context, so a word-final capital sigma still becomes σ, never ς. İ
    // expands to i plus U+0307, so output can be longer than input.
    const Case cases[] = {
        {"ABC xyz", "abc xyz"},
        {"ПРИВЕТ Ёлка", "привет ёлка"},
        {"\u0130", "i\u0307"},              // İ has a two-scalar full mapping
        {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"}, // no final sigma
        {"\u1E9E", "\u00DF"},               // capital sharp s
        {"\U0001F600", "\U0001F600"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::lowercased(c.text), c.lower) << c.text;
}

TEST(UnicodeText, CanonicalEquivalenceThroughNFC)
{
    // Composition joins base and mark into the precomposed scalar, and decomposition splits it
    // back.
    EXPECT_EQ(UnicodeText::nfc("e\u0301"), "\u00E9");
    EXPECT_EQ(UnicodeText::nfd("\u00E9"), "e\u0301");
    EXPECT_EQ(UnicodeText::nfc("\u0435\u0308"), "\u0451");
    // Equality is judged on normalised forms, so composed and decomposed café match. Case still
    // matters, as "A" against "a" shows.
    EXPECT_TRUE(UnicodeText::canonicallyEqual("caf\u00E9", "cafe\u0301"));
    EXPECT_FALSE(UnicodeText::canonicallyEqual("cafe", "caf\u00E9"));
    EXPECT_FALSE(UnicodeText::canonicallyEqual("A", "a"));
}

TEST(UnicodeText, Trimming)
{
    struct Case {
        const char* text;
        const char* whitespace;
        const char* whitespaceAndNewlines;
    };
    // Plain whitespace trimming keeps line breaks: \n, CR LF, U+0085, U+2028, U+2029, \v and \f
    // survive it, and only the second trim removes them. NBSP, em, ideographic and narrow spaces
    // count as whitespace. Zero-width space is kept by both.
    const Case cases[] = {
        {"\u00A0 a b\t\u2003", "a b", "a b"},
        {"\na\n", "\na\n", "a"},
        {"\u2028\u0085 a \r\n", "\u2028\u0085 a \r\n", "a"},
        {"\u000B\u000Cx\u2029", "\u000B\u000Cx\u2029", "x"},
        {"   ", "", ""},
        {"", "", ""},
        {"\u200Ba\u200B", "\u200Ba\u200B", "\u200Ba\u200B"}, // zero-width space is a format character
        {"\u3000\u202F\u205Fя", "я", "я"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeText::trimmingWhitespace(c.text), c.whitespace) << c.text;
        EXPECT_EQ(UnicodeText::trimmingWhitespaceAndNewlines(c.text), c.whitespaceAndNewlines) << c.text;
    }
}

TEST(UnicodeText, GeneralCategories)
{
    using GC = UnicodeText::GeneralCategory;
    // U+00A0 is a space separator (Zs) just like the ASCII space, which is why NBSP is trimmed
    // above.
    EXPECT_EQ(UnicodeText::generalCategory(U' '), GC::Zs);
    EXPECT_EQ(UnicodeText::generalCategory(0xA0), GC::Zs);
    EXPECT_EQ(UnicodeText::generalCategory(U'-'), GC::Pd);
    EXPECT_EQ(UnicodeText::generalCategory(0xAB), GC::Pi);
    EXPECT_EQ(UnicodeText::generalCategory(0x301), GC::Mn);
    EXPECT_EQ(UnicodeText::generalCategory(0x200B), GC::Cf);
    EXPECT_EQ(UnicodeText::generalCategory(U'\n'), GC::Cc);
    EXPECT_EQ(UnicodeText::generalCategory(U'Ж'), GC::Lu);
}

TEST(UnicodeText, UTF16RangesToScalarRanges)
{
    struct Case {
        const char* text;
        int64_t location;
        int64_t length;
        std::optional<ScalarRange> expected;
    };
    // Offsets and lengths are UTF-16 code units. "a" is unit 0, the emoji is the surrogate pair at
    // 1–2, and "b" is unit 3, so {0,4} maps to scalars [0,3).
    const char* emoji = "a\U0001F600b"; // UTF-16: a | D83D DE00 | b
    const char* accent = "e\u0301x";
    const char* flag = "\U0001F1F7\U0001F1FA!";
    // A range that starts or ends inside a surrogate pair is refused, and so is one that is empty,
    // negative or past the end. A range that cuts a character apart, such as e without its accent
    // or half a flag, is refused too.
    const Case cases[] = {
        {emoji, 0, 1, ScalarRange{0, 1}},
        {emoji, 1, 2, ScalarRange{1, 2}},
        {emoji, 3, 1, ScalarRange{2, 3}},
        {emoji, 0, 4, ScalarRange{0, 3}},
        {emoji, 1, 1, std::nullopt},  // ends inside the surrogate pair
        {emoji, 2, 2, std::nullopt},  // starts inside it
        {emoji, 0, 0, std::nullopt},  // empty
        {emoji, 4, 1, std::nullopt},  // past the end
        {emoji, -1, 2, std::nullopt},
        {accent, 0, 1, std::nullopt}, // splits e + combining acute
        {accent, 0, 2, ScalarRange{0, 2}},
        {accent, 2, 1, ScalarRange{2, 3}},
        {flag, 0, 2, std::nullopt},   // half a flag
        {flag, 0, 4, ScalarRange{0, 2}},
        {flag, 4, 1, ScalarRange{2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::scalarRangeFromUTF16(c.text, c.location, c.length), c.expected)
            << c.text << " " << c.location << "+" << c.length;
}

TEST(UnicodeText, UTF8RangesToScalarRanges)
{
    struct Case {
        std::size_t start;
        std::size_t end;
        std::optional<ScalarRange> expected;
    };
    // Byte offsets are half-open and must fall on scalar starts. {5,8} covers "b" and the 2-byte
    // й, giving scalars [2,4). 9 lies past the 8-byte end, and {3,3} is empty.
    const std::string text = "a\U0001F600b\u0439"; // bytes: a | 4 | b | 2
    const Case cases[] = {
        {0, 1, ScalarRange{0, 1}},
        {1, 5, ScalarRange{1, 2}},
        {5, 8, ScalarRange{2, 4}},
        {1, 3, std::nullopt}, // inside the emoji's bytes
        {2, 5, std::nullopt},
        {3, 3, std::nullopt},
        {0, 9, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::scalarRangeFromUTF8(text, c.start, c.end), c.expected) << c.start << "-" << c.end;
    // UTF-16 length is 1 + 2 + 1 + 1 = 5, since only the emoji needs a surrogate pair.
    EXPECT_EQ(UnicodeText::utf16Length(text), 5u);
}

TEST(UnicodeText, ScalarSubstring)
{
    // Indices are half-open scalar positions. An empty range gives "", and so does any index below
    // 0 or past the 3 scalars, rather than a throw.
    const std::string text = "a\U0001F600b";
    EXPECT_EQ(UnicodeText::scalarSubstring(text, 1, 2), "\U0001F600");
    EXPECT_EQ(UnicodeText::scalarSubstring(text, 0, 3), text);
    EXPECT_EQ(UnicodeText::scalarSubstring(text, 3, 3), "");
    EXPECT_EQ(UnicodeText::scalarSubstring(text, -1, 1), "");
    EXPECT_EQ(UnicodeText::scalarSubstring(text, 0, 4), "");
}

TEST(UTF8, InvalidBytesBecomeOneReplacementPerMaximalSubpart)
{
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const std::string fffd = "\uFFFD";
    // E2 82 is one truncated prefix and gives one U+FFFD before "x". ED cannot be followed by A0,
    // so each byte of the encoded surrogate is its own subpart and gives three. The same holds for
    // C0 and for F4 90. NUL is valid and passes through.
    const Case cases[] = {
        {"abc \u0436", "abc \u0436"},
        {"\xFF", fffd},
        {"a\xC3", "a" + fffd},                         // truncated two-byte sequence
        {"\xE2\x82x", fffd + "x"},                     // truncated three-byte sequence: one U+FFFD
        {"\xF0\x9F\x98", fffd},                        // truncated emoji
        {"\xED\xA0\x80", fffd + fffd + fffd},          // encoded surrogate
        {"\xC0\xAF", fffd + fffd},                     // overlong
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UTF8::sanitized(c.bytes), c.expected);
        // Whatever the input, the sanitised result must itself be valid UTF-8.
        EXPECT_TRUE(UTF8::isValid(UTF8::sanitized(c.bytes)));
    }
    EXPECT_FALSE(UTF8::isValid("\xC3"));
}

TEST(UTF8, SequenceLengthIsZeroForIllFormedBytes)
{
    struct Case {
        std::string bytes;
        std::size_t at;
        std::size_t expected;
    };
    // The length of the well-formed sequence starting at the byte offset: 1 to 4. A continuation
    // byte, a truncated or overlong sequence, a surrogate, a value above U+10FFFF or an offset at
    // the end gives 0.
    const Case cases[] = {
        {"a\u0436\u20AC\U0001F600", 0, 1}, {"a\u0436\u20AC\U0001F600", 1, 2},
        {"a\u0436\u20AC\U0001F600", 3, 3}, {"a\u0436\u20AC\U0001F600", 6, 4},
        {"\xD0\xB6", 1, 0},              // a continuation byte starts nothing
        {"\xE2\x82", 0, 0},              // truncated
        {"\xC0\xAF", 0, 0},              // overlong
        {"\xED\xA0\x80", 0, 0},          // encoded surrogate
        {"\xF4\x90\x80\x80", 0, 0},      // above U+10FFFF
        {"ab", 2, 0},                    // past the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(UTF8::sequenceLength(c.bytes, c.at), c.expected) << c.at;
}

TEST(UTF8, DecodeAndEncodeRoundTrip)
{
    const std::string text = "a\u0436\u20AC\U0001F600";
    // Decoding yields one char32_t per scalar, and encoding that returns the same bytes, so the
    // 4-scalar text round-trips.
    EXPECT_EQ(UTF8::decode(text), U"a\u0436\u20AC\U0001F600");
    EXPECT_EQ(UTF8::encode(UTF8::decode(text)), text);
    EXPECT_EQ(UTF8::scalarCount(text), 4u);
}

TEST(UnicodeText, BreakIteratorsArePerThread)
{
    // Five characters: the family, a space, е with an acute, a space and the flag. So each
    // thread's 200 counts add up to 1000.
    const std::string text = "\U0001F468\u200D\U0001F469 \u0435\u0301 \U0001F1F7\U0001F1FA";
    std::vector<std::thread> threads;
    std::vector<std::size_t> counts(4);
    for (std::size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            std::size_t total = 0;
            for (int k = 0; k < 200; ++k)
                total += UnicodeText::characterCount(text);
            counts[t] = total;
        });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t count : counts)
        EXPECT_EQ(count, 200u * 5u);
}

} // namespace
