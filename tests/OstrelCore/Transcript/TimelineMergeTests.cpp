/*
 * Checks how transcribed segments become speaker turns. TimelineMerge gives each segment a
 * diarized span and labels speakers in the order they are first assigned. It then sorts turns by
 * start and joins nearby turns of the same speaker. EchoDedup drops microphone turns that repeat
 * overlapping system audio. speakerNames flattens a timeline into printable strings, so each test
 * can compare labels as a plain list. Most tests are tables of named cases, and each name is
 * printed when its check fails.
 */
#include "OstrelCore/Transcript/EchoDedup.hpp"
#include "OstrelCore/Transcript/TimelineMerge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;

namespace {

// Turns each turn's label into a string. A speaker label's name is dereferenced without a check,
// so speaker turns must carry a name. A microphone label may have no name and then prints bare.
std::vector<std::string> speakerNames(const TranscriptTimeline& timeline)
{
    std::vector<std::string> names;
    for (const auto& turn : timeline.turns) {
        switch (turn.speaker.kind()) {
        case SpeakerLabel::Kind::me: names.push_back("me"); break;
        case SpeakerLabel::Kind::speaker: names.push_back("speaker " + *turn.speaker.name()); break;
        case SpeakerLabel::Kind::microphone:
            names.push_back(turn.speaker.name() ? "microphone " + *turn.speaker.name() : "microphone");
            break;
        }
    }
    return names;
}

using Names = std::vector<std::string>;

TEST(TimelineMerge, Letters)
{
    // The labels are bijective base-26 letters. 25 is Z, 26 is the first two-letter label AA, and
    // 702 = 26 + 26 * 26 is AAA, the label right after ZZ at 701.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "A"}, {1, "B"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"},
    };
    for (const auto& [index, label] : cases)
        EXPECT_EQ(TimelineMerge::letters(index), label) << index;
}

TEST(TimelineMerge, WithoutDiarizationEveryKindHasOneSpeaker)
{
    const std::vector<Segment> segments{{0, 1, "a"}, {5, 6, "b"}};
    // With no spans, each merge mode has its own single-speaker label: letter A for recorded,
    // number 1 for dropped, and a bare microphone label for mic-only.
    EXPECT_EQ(speakerNames(TimelineMerge::mergeRecorded({}, segments, {}, "ru", false, 0)),
              (Names{"speaker A", "speaker A"}));
    EXPECT_EQ(speakerNames(TimelineMerge::mergeDropped(segments, {}, "ru", 0)), (Names{"speaker 1", "speaker 1"}));
    EXPECT_EQ(speakerNames(TimelineMerge::mergeRecordedMicOnly(segments, {}, "ru", 0)),
              (Names{"microphone", "microphone"}));
}

TEST(TimelineMerge, LabelsFollowFirstAssignmentInSegmentOrder)
{
    const std::vector<DiarizedSpan> spans{{0, 10, "X"}, {10, 20, "Y"}, {30, 40, "Z"}};
    // Segments meet Y first, then X; Z is never assigned and gets no label.
    const std::vector<Segment> segments{{11, 12, "y1"}, {1, 2, "x"}, {13, 14, "y2"}};
    // Y is reached by the first segment, so it takes A (or 1), and X takes B (or 2). The result is
    // ordered by start, so x at 1 s comes first and prints B.
    EXPECT_EQ(speakerNames(TimelineMerge::mergeRecorded({}, segments, spans, "en", false, 0)),
              (Names{"speaker B", "speaker A", "speaker A"}));
    EXPECT_EQ(speakerNames(TimelineMerge::mergeDropped(segments, spans, "en", 0)),
              (Names{"speaker 2", "speaker 1", "speaker 1"}));
    EXPECT_EQ(speakerNames(TimelineMerge::mergeRecordedMicOnly(segments, spans, "en", 0)),
              (Names{"microphone B", "microphone A", "microphone A"}));
}

TEST(TimelineMerge, Assignment)
{
    struct Case {
        const char* name;
        Segment segment;
        std::vector<DiarizedSpan> spans;
        const char* speaker;
    };
    // The span with the most overlap wins. On a tie, the span listed first wins, wherever it lies
    // in time. With no overlap (merely touching counts as none), the span whose midpoint is
    // nearest wins, again first listed on ties. For example, segment 10-12 has midpoint 11, and P
    // and Q have midpoints 7 and 15, both 4 away, so P wins. With no spans at all, the result is
    // "__single__".
    const Case cases[] = {
        {"no spans", {0, 1, ""}, {}, "__single__"},
        {"largest overlap", {0, 4, ""}, {{0, 1, "P"}, {1, 4, "Q"}}, "Q"},
        {"equal overlaps: the earlier span", {1, 3, ""}, {{0, 2, "P"}, {2, 4, "Q"}}, "P"},
        {"equal overlaps, reversed order", {1, 3, ""}, {{2, 4, "Q"}, {0, 2, "P"}}, "Q"},
        {"touching only: nearest midpoint", {5, 6, ""}, {{0, 5, "P"}, {6, 6.5, "Q"}}, "Q"},
        {"apart: nearest midpoint", {10, 11, ""}, {{0, 1, "P"}, {20, 21, "Q"}, {12, 13, "R"}}, "R"},
        {"equal distances: the first span", {10, 12, ""}, {{6, 8, "P"}, {14, 16, "Q"}}, "P"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimelineMerge::assign(c.segment, c.spans), c.speaker) << c.name;
}

TEST(TimelineMerge, MicOnlyNeedsTwoAssignedSpeakersForNames)
{
    const std::vector<DiarizedSpan> spans{{0, 10, "X"}, {50, 60, "Y"}};
    const std::vector<Segment> segments{{1, 2, "a"}, {4, 5, "b"}};
    // Both segments land on X, so only one speaker is ever assigned and mic-only output keeps the
    // bare label. Letters appear only once two spans are used.
    EXPECT_EQ(speakerNames(TimelineMerge::mergeRecordedMicOnly(segments, spans, "en", 0)),
              (Names{"microphone", "microphone"}));
}

TEST(TimelineMerge, MicrophoneTurnComesFirstAtEqualStarts)
{
    const std::vector<Segment> mic{{5, 6, "mine"}};
    const std::vector<Segment> system{{0, 1, "first"}, {5, 7, "theirs"}};
    // Mic 5-6 and system 5-7 start together, and the microphone turn "me" sorts first. Echo
    // removal is on, but the words differ, so the mic turn stays.
    const auto timeline = TimelineMerge::mergeRecorded(mic, system, {}, "ru", true, 0);
    EXPECT_EQ(speakerNames(timeline), (Names{"speaker A", "me", "speaker A"}));
    EXPECT_EQ(timeline.language, "ru");
    // A merge with no filtering leaves filteredSegments unset, and the language is passed through
    // unchanged.
    EXPECT_FALSE(timeline.filteredSegments);
}

TEST(TimelineMerge, NonFiniteStartsSortLastWithoutBreakingTheSort)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<TranscriptTurn> turns{
        {3, 4, SpeakerLabel::me(), "c"}, {nan, 1, SpeakerLabel::me(), "n"}, {1, 2, SpeakerLabel::me(), "a"}};
    // NaN compares false with everything, so a plain less-than comparator would not give a valid
    // ordering. Here the NaN start ends up last, and the finite starts still sort.
    TimelineMerge::sortByStart(turns);
    EXPECT_EQ(turns[0].text, "a");
    EXPECT_EQ(turns[1].text, "c");
    EXPECT_EQ(turns[2].text, "n");
}

TranscriptTurn turnA(double start, double end, std::string text)
{
    // Every turn built here has the same label, so coalesce is free to join them when gap and
    // length allow.
    return {start, end, SpeakerLabel::speaker("A"), std::move(text)};
}

TEST(TimelineMerge, CoalesceLimits)
{
    const std::string s299 = std::string(298, 'x') + ".";
    const std::string s300 = std::string(299, 'x') + ".";
    // cyrillic300 is 299 multibyte characters plus a comma. It is 300 characters but far more
    // bytes, so it shows whether lengths are counted in characters.
    std::string cyrillic300;
    for (int k = 0; k < 299; ++k)
        cyrillic300 += "\u0436";
    cyrillic300 += ",";
    struct Case {
        const char* name;
        std::vector<TranscriptTurn> turns;
        std::size_t count;
    };
    // With a gap of 1.5 s, a turn joins the previous one when it overlaps it or starts less than
    // 1.5 s after its end: 2.49 - 1 = 1.49 joins, 2.5 - 1 = 1.5 stays. A turn of 300 characters
    // that ends in sentence punctuation, even with trailing spaces, closes; a comma does not. The
    // joined text, including one separating space, may be at most 600 characters: 300 + 1 + 299
    // joins, 300 + 1 + 300 stays.
    const Case cases[] = {
        {"1.49 s apart join", {turnA(0, 1, "a"), turnA(2.49, 3, "b")}, 1},
        {"1.5 s apart stay", {turnA(0, 1, "a"), turnA(2.5, 3, "b")}, 2},
        {"overlap joins", {turnA(0, 5, "a"), turnA(3, 4, "b")}, 1},
        {"different speakers", {turnA(0, 1, "a"), {1, 2, SpeakerLabel::speaker("B"), "b"}}, 2},
        {"speaker A is not microphone A", {turnA(0, 1, "a"), {1, 2, SpeakerLabel::microphone("A"), "b"}}, 2},
        {"299 characters ending a sentence join", {turnA(0, 1, s299), turnA(1, 2, "b")}, 1},
        {"300 characters ending with . stay", {turnA(0, 1, s300), turnA(1, 2, "b")}, 2},
        {"300 characters ending with … stay", {turnA(0, 1, std::string(299, 'x') + "\u2026"), turnA(1, 2, "b")}, 2},
        {"300 characters ending with ? and spaces stay", {turnA(0, 1, std::string(297, 'x') + "?  "), turnA(1, 2, "b")}, 2},
        {"300 characters ending with a comma join", {turnA(0, 1, std::string(299, 'x') + ","), turnA(1, 2, "b")}, 1},
        {"exactly 600 with the space join", {turnA(0, 1, std::string(299, 'x') + ","), turnA(1, 2, std::string(299, 'y'))}, 1},
        {"601 stay", {turnA(0, 1, std::string(299, 'x') + ","), turnA(1, 2, std::string(300, 'y'))}, 2},
        {"characters, not bytes, count", {turnA(0, 1, cyrillic300), turnA(1, 2, std::string(299, 'y'))}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimelineMerge::coalesce(c.turns, 1.5).size(), c.count) << c.name;
}

TEST(TimelineMerge, JoiningKeepsStartAndTakesTheLaterEnd)
{
    // 0-10 swallows 2-3 without moving its end. Then 3-12 overlaps and pushes the end to 12. Its
    // empty text adds no space, giving "long inside".
    const auto joined = TimelineMerge::coalesce({turnA(0, 10, "long"), turnA(2, 3, "inside"), turnA(3, 12, "")}, 1.5);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0], turnA(0, 12, "long inside"));
    const auto fromEmpty = TimelineMerge::coalesce({turnA(0, 1, ""), turnA(1, 2, "b")}, 1.5);
    // Joining onto an empty text takes the next text as is, with no leading space.
    EXPECT_EQ(fromEmpty[0].text, "b");
}

// --- Echo removal ---

TranscriptTurn me(double start, double end, std::string text)
{
    return {start, end, SpeakerLabel::me(), std::move(text)};
}

TEST(EchoDedup, DecisionTable)
{
    struct Case {
        const char* name;
        TranscriptTurn mic;
        std::vector<TranscriptTurn> system;
        bool kept;
    };
    // Only system turns that overlap the mic turn count, and touching at an end is no overlap. A
    // one-word mic turn is echo if a longer system turn covers 85% of it, or if a one-word turn
    // covers half of it; case and punctuation are ignored. Words spread over two system turns
    // still count as echo when each covers half the mic turn, but not when each covers only a
    // quarter.
    const Case cases[] = {
        {"one word in a longer turn, fraction 0.84", me(0, 1, "да"), {turnA(0.16, 10, "да конечно")}, true},
        {"one word in a longer turn, fraction 0.85", me(0, 1, "да"), {turnA(0.15, 10, "да конечно")}, false},
        {"one word against one word, fraction 0.5", me(0, 1, "Да!"), {turnA(0.5, 10, "да")}, false},
        {"one word against one word, fraction 0.49", me(0, 1, "да"), {turnA(0.51, 10, "да")}, true},
        {"all words inside a longer turn", me(2, 4, "we can ship it"),
         {turnA(0, 3, "so we can ship it on friday")}, false},
        {"no overlapping system turn", me(0, 1, "we can ship it"), {turnA(1, 3, "we can ship it")}, true},
        {"no letters or digits", me(0, 1, "..."), {turnA(0, 1, "...")}, true},
        {"different words", me(0, 2, "I disagree entirely"), {turnA(0, 2, "we can ship it")}, true},
        {"words spread over two turns", me(0, 4, "alpha beta gamma delta"),
         {turnA(0, 2, "alpha beta one two three"), turnA(2, 4, "gamma delta four five six")}, false},
        {"spread, but every overlap is small", me(0, 4, "alpha beta gamma delta"),
         {turnA(-10, 1, "alpha beta one two three"), turnA(3, 14, "gamma delta four five six")}, true},
    };
    for (const auto& c : cases) {
        const auto kept = EchoDedup::filterMicEcho({c.mic}, c.system, 0.5, 0.7);
        // Each mic turn is filtered on its own: one turn back means kept, none means dropped as
        // echo.
        EXPECT_EQ(kept.size() == 1, c.kept) << c.name;
    }
}

TEST(EchoDedup, MergeRemovesEchoOnlyWhenAsked)
{
    const std::vector<Segment> mic{{0, 2, "we can ship it"}, {10, 11, "my own words"}};
    const std::vector<Segment> system{{0, 2, "We can ship it."}};
    // The mic turn at 0 s matches the system turn except for case and punctuation. With removal
    // on, only the unrelated mic turn at 10 s remains. With removal off, the mic turn sorts before
    // the system turn at the shared start 0.
    EXPECT_EQ(speakerNames(TimelineMerge::mergeRecorded(mic, system, {}, "en", true, 1.5)),
              (Names{"speaker A", "me"}));
    EXPECT_EQ(speakerNames(TimelineMerge::mergeRecorded(mic, system, {}, "en", false, 1.5)),
              (Names{"me", "speaker A", "me"}));
}

TEST(EchoDedup, TokensAndSimilarity)
{
    // Tokens are lowercased runs of letters and digits. Punctuation and the ellipsis split words
    // and disappear, and the repeated "hello" collapses into one.
    EXPECT_EQ(EchoDedup::tokens("Hello, WORLD! hello… 42"), (std::unordered_set<std::string>{"hello", "world", "42"}));
    // The two spellings differ in case and byte form but give equal tokens, so both case and
    // Unicode form are normalized.
    EXPECT_EQ(EchoDedup::tokens("cafe\u0301"), EchoDedup::tokens("CAF\u00C9"));
    using W = std::unordered_set<std::string>;
    EXPECT_EQ(EchoDedup::similarity({}, W{"a"}), 0);
    // For these pairs the score is the Jaccard ratio, except that two or more words all found in
    // the other set score 1. A single contained word still scores only 0.5.
    EXPECT_EQ(EchoDedup::similarity(W{"a", "b"}, W{"a", "b", "c", "d"}), 1);
    EXPECT_DOUBLE_EQ(EchoDedup::similarity(W{"a"}, W{"a", "b"}), 0.5);
    EXPECT_DOUBLE_EQ(EchoDedup::similarity(W{"a", "b"}, W{"b", "c"}), 1.0 / 3);
}

} // namespace
