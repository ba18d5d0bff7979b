/*
 * Tests GigaAMTokenizer. fromJSON reads a JSON array of piece strings, words joins emitted token
 * ids into timed words, and segments groups those words into timed text. A piece starting with ▁
 * opens a new word, and a word runs from its first piece's time to its last piece's time plus 0.04
 * s. A segment breaks after ., ? or ! when the next word starts at least 0.35 s later, and at any
 * gap of at least 0.9 s. Groups longer than 12 s are split at their largest gap until each part
 * fits or is a single word.
 */
#include "OstrelService/Engines/GigaAM/GigaAMTokenizer.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Word = GigaAMTokenizer::Word;

GigaAMTokenizer tokenizer()
{
    // Index 0 is <unk>, index 4 is a bare ▁ that opens an empty word, and index 6 ends with a
    // period.
    return GigaAMTokenizer::fromJSON(R"(["<unk>", "▁при", "вет", "▁мир", "▁", "!", "▁да."])");
}

TEST(GigaAMTokenizer, WordsJoinPiecesAtWordStarts)
{
    struct Case {
        const char* name;
        std::vector<GigaAMDecoder::Emission> tokens;
        std::vector<Word> words;
    };
    // In "two words", ids 1 and 2 give привет ending at 0.04 + 0.04 = 0.08; ids 0, -3, 7 and 99
    // add no text and never extend a word's end; an empty word is dropped unless later pieces fill
    // it.
    const std::vector<Case> cases{
        {"two words", {{1, 0.0}, {2, 0.04}, {3, 0.5}}, {{"привет", 0.0, 0.08}, {"мир", 0.5, 0.54}}},
        {"ids out of range change nothing", {{1, 0.0}, {0, 0.2}, {-3, 0.3}, {7, 0.4}, {99, 0.5}},
            {{"при", 0.0, 0.04}}},
        {"a piece without a word start opens a word", {{2, 1.0}, {5, 1.04}}, {{"вет!", 1.0, 1.04 + 0.04}}},
        {"an empty word is dropped", {{4, 0.0}, {3, 0.2}}, {{"мир", 0.2, 0.2 + 0.04}}},
        {"a trailing empty word is dropped", {{3, 0.0}, {4, 0.4}}, {{"мир", 0.0, 0.04}}},
        {"an empty word takes following pieces", {{4, 0.0}, {2, 0.04}}, {{"вет", 0.0, 0.08}}},
        {"nothing", {}, {}},
    };
    const auto t = tokenizer();
    for (const auto& c : cases)
        EXPECT_EQ(t.words(c.tokens), c.words) << c.name;
}

TEST(GigaAMTokenizer, TokensJsonMustBeAnArrayOfStrings)
{
    // The fixture's seven pieces, <unk> included.
    EXPECT_EQ(tokenizer().pieces.size(), 7u);
    // Empty text, an object, non-string elements, a null element and an unterminated array each
    // throw runtime_error.
    for (const char* bad : {"", "{}", "[1, 2]", "[\"a\", null]", "[\"a\""})
        EXPECT_THROW(GigaAMTokenizer::fromJSON(bad), std::runtime_error) << bad;
}

std::vector<std::string> texts(const std::vector<Segment>& segments)
{
    std::vector<std::string> out;
    for (const auto& s : segments)
        out.push_back(s.text);
    return out;
}

TEST(GigaAMTokenizer, SegmentsBreakAtPauses)
{
    struct Case {
        const char* name;
        std::vector<Word> words;
        std::vector<std::string> segments;
    };
    // Gaps computed in double: 0.85 - 0.5 == 0.35, 0.84 - 0.5 < 0.35, 1.0 - 0.1 == 0.9, 1.0 - 0.11 < 0.9.
    const std::vector<Case> cases{
        {"sentence end, gap 0.35", {{"да.", 0.0, 0.5}, {"нет", 0.85, 1.0}}, {"да.", "нет"}},
        {"sentence end, gap 0.34", {{"да.", 0.0, 0.5}, {"нет", 0.84, 1.0}}, {"да. нет"}},
        {"question mark", {{"да?", 0.0, 0.5}, {"нет", 0.85, 1.0}}, {"да?", "нет"}},
        {"exclamation mark", {{"да!", 0.0, 0.5}, {"нет", 0.85, 1.0}}, {"да!", "нет"}},
        {"no punctuation, gap 0.9", {{"да", 0.0, 0.1}, {"нет", 1.0, 1.2}}, {"да", "нет"}},
        {"no punctuation, gap 0.89", {{"да", 0.0, 0.11}, {"нет", 1.0, 1.2}}, {"да нет"}},
        {"negative gap", {{"да.", 0.0, 0.5}, {"нет", 0.3, 1.0}}, {"да. нет"}},
        {"no words", {}, {}},
    };
    // Sentence punctuation breaks at a gap of 0.35 s or more, a word without it needs 0.9 s, and
    // an overlap (negative gap) never breaks.
    for (const auto& c : cases)
        EXPECT_EQ(texts(GigaAMTokenizer::segments(c.words)), c.segments) << c.name;

    // The 0.25 s gap joins а and б, the 1.0 s gap breaks before в, and each segment runs from its
    // first word's start to its last word's end.
    const auto segments = GigaAMTokenizer::segments({{"а", 0.25, 0.5}, {"б", 0.75, 1.0}, {"в", 2.0, 2.5}});
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (Segment{0.25, 1.0, "а б"}));
    EXPECT_EQ(segments[1], (Segment{2.0, 2.5, "в"}));
}

TEST(GigaAMTokenizer, LongGroupsSplitAtTheLargestGap)
{
    // Gaps under 0.9 s keep everything in one group before splitting.
    const auto chain = [](double end, std::vector<double> gaps) {
        std::vector<Word> words;
        double t = 0;
        // Every word but the last lasts 1 s, and the next starts after the given gap; the last
        // ends at end, so the group lasts exactly end seconds.
        for (std::size_t i = 0; i <= gaps.size(); ++i) {
            const double wordEnd = i == gaps.size() ? end : t + 1.0;
            words.push_back({"w" + std::to_string(i), t, wordEnd});
            if (i < gaps.size())
                t = wordEnd + gaps[i];
        }
        return words;
    };
    struct Case {
        const char* name;
        std::vector<Word> words;
        std::vector<std::string> segments;
    };
    // The 12 s limit is inclusive. In the last case, 30 s first splits at the 0.75 gap; the 25.5 s
    // right part then splits at 0.25, and its 24.25 s tail at 0.125, leaving w5 alone though it is
    // still over 12 s.
    const std::vector<Case> cases{
        {"exactly 12 s stays whole", chain(12.0, {0.5, 0.5}), {"w0 w1 w2"}},
        {"12.01 s splits at the largest gap", chain(12.01, {0.25, 0.5}), {"w0 w1", "w2"}},
        {"equal gaps: the first wins", chain(12.5, {0.5, 0.5}), {"w0", "w1 w2"}},
        {"one long word stays whole", {{"w0", 0.0, 20.0}}, {"w0"}},
        {"splits again while a part is too long",
            chain(30.0, {0.5, 0.25, 0.75, 0.25, 0.125}), {"w0 w1 w2", "w3", "w4", "w5"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts(GigaAMTokenizer::segments(c.words)), c.segments) << c.name;
}

} // namespace
} // namespace ostrel
