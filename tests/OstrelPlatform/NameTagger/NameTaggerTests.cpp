/*
 * Tests the name tagger by turning each tagged UTF-16 range back into text and comparing it, with
 * its tag, against tables of Russian and English sentences. While converting, the helper checks
 * that every range lies within the text and does not split a character. A separate test pins the
 * raw offsets that follow a character taking two UTF-16 units.
 */
#include "OstrelPlatform/NameTagger/NameTagger.hpp"

#include "OstrelCore/Text/UnicodeText.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using Tag = NameTagger::Tag;

namespace {

struct Found {
    std::string text;
    Tag tag;
    bool operator==(const Found&) const = default;
};

// Prints the text and the tag's numeric value, so a failed table comparison shows which part
// differed.
std::ostream& operator<<(std::ostream& os, const Found& f) { return os << "{" << f.text << " " << static_cast<int>(f.tag) << "}"; }

// The tagged parts as text, to keep the table readable.
std::vector<Found> tagged(NameTagger::Language language, const std::string& text)
{
    std::vector<Found> out;
    // Ranges count UTF-16 code units, so the bound check needs the text's length in those units,
    // not its byte size.
    const auto units = UnicodeText::utf16Length(text);
    for (const auto& r : NameTagger(language).tag(text)) {
        EXPECT_LE(static_cast<std::size_t>(r.location + r.length), units);
        // Converts to scalar indices before slicing; a range that starts or ends inside a
        // surrogate pair gives no value and fails the check below.
        const auto range = UnicodeText::scalarRangeFromUTF16(text, r.location, r.length);
        EXPECT_TRUE(range) << "range cuts a character";
        if (range)
            out.push_back({UnicodeText::scalarSubstring(text, range->start, range->end), r.tag});
    }
    return out;
}

TEST(NameTagger, FindsNamesAndSkipsSentenceInitialWords)
{
    using L = NameTagger::Language;
    struct Case {
        L language;
        std::string text;
        std::vector<Found> found;
    };
    // Each case lists the expected parts in text order. The empty lists check that capitalised
    // words at sentence starts and bare uppercase abbreviations are not tagged.
    const Case cases[] = {
        {L::russian, "Вчера звонил Иван Петров.", {{"Иван Петров", Tag::personalName}}},
        {L::russian, "Анна Сергеевна перезвонит.", {{"Анна Сергеевна", Tag::personalName}}},
        {L::russian, "Спасибо, до свидания. Хорошо, договорились.", {}},
        {L::russian, "Это ООО «Ромашка», отдел продаж.", {{"ООО «Ромашка»", Tag::organizationName}}},
        {L::russian, "Он живёт в Москве, а работает в Казани.", {{"Москве", Tag::placeName}, {"Казани", Tag::placeName}}},
        {L::russian, "Передайте господину Смирнову документы.", {{"Смирнову", Tag::personalName}}},
        {L::russian, "Документы подписал А. С. Пушкин.", {{"А. С. Пушкин", Tag::personalName}}},
        {L::russian, "Мой ИНН и СНИЛС уже у вас.", {}},
        {L::russian, "Позвоните Анне завтра.", {{"Анне", Tag::personalName}}},
        {L::english, "Yesterday I met John Smith in London.", {{"John Smith", Tag::personalName}, {"London", Tag::placeName}}},
        {L::english, "Thanks. Please send it to Mr. Brown today.", {{"Brown", Tag::personalName}}},
        {L::english, "She works at Acme Corp now.", {{"Acme Corp", Tag::organizationName}}},
        {L::english, "Sarah called back.", {{"Sarah", Tag::personalName}}},
        {L::english, "Okay. Sounds good. Maybe later.", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tagged(c.language, c.text), c.found) << c.text;
}

TEST(NameTagger, RangesAreUTF16AfterWideCharacters)
{
    const std::string text = "😀 звонил Иван";
    const auto ranges = NameTagger(NameTagger::Language::russian).tag(text);
    ASSERT_EQ(ranges.size(), 1u);
    // The emoji takes two UTF-16 units, followed by a space, a six-letter word and another space:
    // 2 + 1 + 6 + 1 = 10. The four-letter name that follows takes 4 units.
    EXPECT_EQ(ranges[0], (NameTagger::TaggedRange{10, 4, Tag::personalName}));
}

} // namespace
