/*
 * Tests TimelineRedactor::redact from end to end. It takes a transcript timeline and a span-source
 * callback, redacts the text of every turn and filtered segment with placeholders chosen by the
 * timeline's language, keeps the timing, speaker and other fields, and counts the merged spans per
 * category. The span source is a StructuredPIIDetector over a DataDetector stub that finds
 * nothing. Further tests cover an absent versus an empty filtered list, an exception from the
 * source ending the run, and two identical raw spans counted once.
 */
#include "OstrelCore/Redaction/StructuredPIIDetector.hpp"
#include "OstrelCore/Redaction/TimelineRedactor.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ostrel;

namespace {

// The stub returns no results, so anything redacted comes from what StructuredPIIDetector finds
// without it.
class NoDataDetector : public DataDetector {
public:
    std::vector<DataDetectorResult> detect(std::string_view) const override { return {}; }
};

// Each turn lasts two seconds from its start; the braced fields are start, end, speaker and text.
TranscriptTurn turn(double start, SpeakerLabel speaker, std::string text)
{
    return {start, start + 2, speaker, std::move(text)};
}

// The sample has four turns, one of them empty, plus one filtered segment, so both kinds of text
// and the empty-text path are exercised.
TranscriptTimeline sampleTimeline()
{
    TranscriptTimeline t;
    t.language = "ru";
    t.turns = {
        turn(0, SpeakerLabel::me(), "Запишите номер 89161234567 и карту 4111 1111 1111 1111."),
        turn(2, SpeakerLabel::speaker("Speaker 1"), ""),
        turn(4, SpeakerLabel::speaker("Speaker 1"), "Индекс 101000, ул. Мясницкая. Адрес: 101000, Москва, д. 15, кв. 42."),
        turn(6, SpeakerLabel::me(), "Спасибо, всё понятно."),
    };
    t.filteredSegments = std::vector<FilteredSegment>{{8, 9, "паспорт 4510 123456", "attractor_phrase", "mic"}};
    return t;
}

TEST(TimelineRedactor, RedactsTurnsAndFilteredSegmentsWithCounts)
{
    const StructuredPIIDetector detector(std::make_shared<NoDataDetector>());
    // The callback records each text it is asked about; there are four, the three non-empty turns
    // and the filtered segment.
    std::vector<std::string> asked;
    const auto result = TimelineRedactor::redact(sampleTimeline(), [&](std::string_view text) {
        asked.emplace_back(text);
        return detector.detect(text);
    });
    const auto& turns = result.timeline.turns;
    ASSERT_EQ(turns.size(), 4u);
    EXPECT_EQ(turns[0].text, "Запишите номер [телефон] и карту [карта].");
    EXPECT_EQ(turns[1].text, "");
    // A postal code alone stays; with a house and flat within 12 scalars all become one address.
    EXPECT_EQ(turns[2].text, "Индекс 101000, ул. Мясницкая. Адрес: [адрес].");
    EXPECT_EQ(turns[3].text, "Спасибо, всё понятно.");
    EXPECT_EQ(turns[2].speaker, SpeakerLabel::speaker("Speaker 1"));
    EXPECT_EQ(turns[2].start, 4);
    ASSERT_TRUE(result.timeline.filteredSegments);
    EXPECT_EQ((*result.timeline.filteredSegments)[0].text, "паспорт [документ]");
    // The filtered segment's reason passes through untouched while its text is redacted.
    EXPECT_EQ((*result.timeline.filteredSegments)[0].reason, "attractor_phrase");
    EXPECT_EQ(result.timeline.language, "ru");

    // Counts are keyed by raw category name and count merged spans: the address is one joined
    // span, and the lone postal code, dropped as weak, adds nothing.
    const std::map<std::string, int64_t> counts{{"phone", 1}, {"card", 1}, {"address", 1}, {"idNumber", 1}};
    EXPECT_EQ(result.spanCounts, counts);
    EXPECT_EQ(asked.size(), 4u) << "the empty turn never reaches the span source";
}

TEST(TimelineRedactor, EnglishPlaceholdersAndFilteredListShapes)
{
    auto timeline = sampleTimeline();
    timeline.language = "en";
    // With no filtered list on input, the output has none either, not an empty one.
    timeline.filteredSegments.reset();
    const StructuredPIIDetector detector(std::make_shared<NoDataDetector>());
    const auto result = TimelineRedactor::redact(timeline, [&](std::string_view text) { return detector.detect(text); });
    EXPECT_EQ(result.timeline.turns[0].text, "Запишите номер [phone] и карту [card].");
    EXPECT_FALSE(result.timeline.filteredSegments);

    // An empty list stays present and empty, and a source that finds nothing gives an empty counts
    // map rather than zero entries.
    timeline.filteredSegments = std::vector<FilteredSegment>{};
    const auto empty = TimelineRedactor::redact(timeline, [](std::string_view) { return std::vector<RedactedSpan>{}; });
    ASSERT_TRUE(empty.timeline.filteredSegments);
    EXPECT_TRUE(empty.timeline.filteredSegments->empty());
    EXPECT_TRUE(empty.spanCounts.empty());
}

TEST(TimelineRedactor, SourceErrorEndsTheRedaction)
{
    int calls = 0;
    // The calls go turn 0, then turn 2 (the empty turn 1 is skipped), then turn 3, which throws;
    // calls staying at 3 shows the filtered segment is never asked about and the exception leaves
    // redact unchanged.
    EXPECT_THROW(TimelineRedactor::redact(sampleTimeline(),
                                          [&](std::string_view) -> std::vector<RedactedSpan> {
                                              if (++calls == 3)
                                                  throw std::runtime_error("model crashed");
                                              return {};
                                          }),
                 std::runtime_error);
    EXPECT_EQ(calls, 3);
}

TEST(TimelineRedactor, OverlappingRawSpansCountOnce)
{
    TranscriptTimeline t;
    t.language = "ru";
    // The phone runs from 4 to 20 in scalars; both raw spans cover the same range and merge into
    // one verified span, so the count is 1.
    t.turns = {turn(0, SpeakerLabel::me(), "тел +7 916 123-45-67")};
    const auto result = TimelineRedactor::redact(t, [](std::string_view) {
        return std::vector<RedactedSpan>{{4, 20, RedactionCategory::phone, RedactionSource::structured, false},
                                         {4, 20, RedactionCategory::phone, RedactionSource::verified, false}};
    });
    EXPECT_EQ(result.timeline.turns[0].text, "тел [телефон]");
    EXPECT_EQ(result.spanCounts, (std::map<std::string, int64_t>{{"phone", 1}}));
}

} // namespace
