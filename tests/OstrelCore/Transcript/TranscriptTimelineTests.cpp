/*
 * Exercises speaker labels and transcript timelines: label equality and hashing, counting distinct
 * speakers, timeline duration, timeline equality, and display names per locale. The table-driven
 * tests tag each failure with its case name or locale so the failing row can be found.
 */
#include "OstrelCore/Transcript/TranscriptTimeline.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Text defaults to "x", so each case only has to give the timing and the speaker.
TranscriptTurn turn(double start, double end, SpeakerLabel speaker, std::string text = "x")
{
    return TranscriptTurn{start, end, std::move(speaker), std::move(text)};
}

TEST(SpeakerLabel, EqualityUsesCaseAndPayload)
{
    EXPECT_EQ(SpeakerLabel::microphone(), SpeakerLabel::microphone());
    // A microphone with no name differs from one with an empty name, so the name is optional and
    // does not default to empty.
    EXPECT_NE(SpeakerLabel::microphone(), SpeakerLabel::microphone(""));
    EXPECT_NE(SpeakerLabel::speaker("A"), SpeakerLabel::microphone("A"));
    EXPECT_NE(SpeakerLabel::speaker("A"), SpeakerLabel::speaker("B"));
    EXPECT_EQ(SpeakerLabel::speaker("\u00C9"), SpeakerLabel::speaker("E\u0301")); // canonical equivalence
    SpeakerLabelHash hash;
    // Equal labels must hash equally; otherwise a hashed container keyed by label would split one
    // speaker into two.
    EXPECT_EQ(hash(SpeakerLabel::speaker("\u00C9")), hash(SpeakerLabel::speaker("E\u0301")));
}

TEST(TranscriptTimeline, SpeakerCountAndDuration)
{
    struct Case {
        const char* name;
        std::vector<TranscriptTurn> turns;
        std::size_t speakers;
        double duration;
    };
    // Speakers are counted by label equality, so the same payload "A" under three kinds counts as
    // three. Duration is the largest end and not the last turn's end: in the last case it is 40,
    // though the last turn ends at 12.
    const Case cases[] = {
        {"empty", {}, 0, 0},
        {"three kinds named A",
         {turn(0, 1, SpeakerLabel::speaker("A")), turn(1, 2, SpeakerLabel::microphone("A")), turn(2, 3, SpeakerLabel::me())},
         3, 3},
        {"unnamed microphones are one speaker",
         {turn(0, 1, SpeakerLabel::microphone()), turn(1, 2, SpeakerLabel::microphone())}, 1, 2},
        {"named and unnamed microphone differ",
         {turn(0, 1, SpeakerLabel::microphone()), turn(1, 2, SpeakerLabel::microphone(""))}, 2, 2},
        {"duration is the largest end",
         {turn(0, 40, SpeakerLabel::speaker("A")), turn(10, 12, SpeakerLabel::speaker("B"))}, 2, 40},
    };
    for (const auto& c : cases) {
        const TranscriptTimeline timeline{c.turns, "ru", std::nullopt};
        EXPECT_EQ(timeline.speakerCount(), c.speakers) << c.name;
        EXPECT_EQ(timeline.durationSeconds(), c.duration) << c.name;
    }
}

TEST(TranscriptTimeline, EqualityDistinguishesAbsentFromEmptyFilteredSegments)
{
    TranscriptTimeline a{{turn(0, 1, SpeakerLabel::me())}, "en", std::nullopt};
    TranscriptTimeline b = a;
    EXPECT_EQ(a, b);
    // Assigning an empty vector turns the optional from absent to present, and that alone must
    // make the copies unequal.
    b.filteredSegments = std::vector<FilteredSegment>{};
    EXPECT_NE(a, b);
}

} // namespace

namespace {

TEST(SpeakerLabel, DisplayNamesComeFromTheLocaleTable)
{
    struct Case {
        SpeakerLabel label;
        const char* locale;
        const char* shown;
    };
    const Case cases[] = {
        {SpeakerLabel::me(), "en", "Me"},
        {SpeakerLabel::me(), "ru", "Я"},
        {SpeakerLabel::speaker("A"), "en", "Speaker A"},
        {SpeakerLabel::speaker("2"), "ru_RU", "Спикер 2"},
        {SpeakerLabel::microphone(), "de", "Microphone"},
        {SpeakerLabel::microphone("B"), "RU", "Микрофон B"},
        {SpeakerLabel::microphone("%@ %s"), "en", "Microphone %@ %s"},
    };
    // Locale matching ignores case and region, so "ru_RU" and "RU" both pick the Russian table,
    // while "de" falls back to English. The "%@ %s" payload shows that the name is inserted as
    // text and never read as a format.
    for (const auto& c : cases)
        EXPECT_EQ(c.label.displayName(c.locale), c.shown) << c.locale;
    // With no locale argument the English form is used.
    EXPECT_EQ(SpeakerLabel::speaker("A").displayName(), "Speaker A");
}

} // namespace
