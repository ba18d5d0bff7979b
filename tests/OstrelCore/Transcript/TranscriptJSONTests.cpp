/*
 * Checks TranscriptJSON, which turns a TranscriptTimeline into fixed JSON text and back. Encoding
 * is compared with a golden file. Decoding must rebuild every field, including the difference
 * between an absent and an empty microphone name. Bad input must raise DecodingError with a
 * message naming the problem. Encoding throws EncodingError on non-finite times instead of writing
 * null, and decoding replaces invalid UTF-8 with U+FFFD.
 */
#include "OstrelCore/Transcript/TranscriptJSON.hpp"

#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;

namespace {

// The path is rooted at OSTREL_SOURCE_DIR, so the test finds the golden file wherever it runs.
const std::string goldenPath = std::string(OSTREL_SOURCE_DIR) + "/tests/OstrelCore/Transcript/golden/transcript.json";

TranscriptTimeline sampleTimeline()
{
    TranscriptTimeline t;
    t.language = "ru";
    // The turns cover quotes, a newline, a character outside the Basic Multilingual Plane, empty
    // text, and every speaker form. The microphone at 8 s has no name, and the one at 10 s has an
    // empty name.
    t.turns = {
        {0.5, 2.25, SpeakerLabel::me(), "Привет, это \"я\"."},
        {2, 7, SpeakerLabel::speaker("A"), "Hello\nworld 😀"},
        {8, 9.125, SpeakerLabel::microphone(), ""},
        {10, 11, SpeakerLabel::microphone(""), "empty name"},
        {12, 13, SpeakerLabel::microphone("B"), "named"},
    };
    t.filteredSegments = std::vector<FilteredSegment>{
        {3, 4.5, "Спасибо за субтитры!", "attractor_phrase", "system"},
        {5, 6, "мы пошли туда", "doubled_clause", "mic"},
    };
    return t;
}

TEST(TranscriptJSON, EncodingMatchesTheGoldenFile)
{
    // encode emits no final newline, while the golden file ends with one.
    EXPECT_EQ(TranscriptJSON::encode(sampleTimeline()) + "\n", test::readFile(goldenPath));
}

TEST(TranscriptJSON, RoundTripKeepsEveryField)
{
    const auto timeline = sampleTimeline();
    const auto decoded = TranscriptJSON::decode(TranscriptJSON::encode(timeline));
    EXPECT_EQ(decoded, timeline);
    // The optional name must come back as an empty string, not as absent.
    ASSERT_EQ(decoded.turns[3].speaker.name(), std::optional<std::string>(""));
    EXPECT_FALSE(decoded.turns[2].speaker.name());
}

TEST(TranscriptJSON, EmptyTimelineAndAbsentFilteredSegments)
{
    const TranscriptTimeline empty{{}, "en", std::nullopt};
    const std::string json = TranscriptJSON::encode(empty);
    // Members are indented by two spaces and language comes before turns. filtered_segments is
    // left out entirely when the optional is empty.
    EXPECT_EQ(json, "{\n  \"language\": \"en\",\n  \"turns\": []\n}");
    const auto decoded = TranscriptJSON::decode(json);
    EXPECT_FALSE(decoded.filteredSegments);
    EXPECT_EQ(TranscriptJSON::encode(decoded).find("filtered_segments"), std::string::npos);
}

TEST(TranscriptJSON, ReaderAcceptsAnyOrderAndIgnoresUnknownMembers)
{
    // Members may come in any order, and unknown ones such as version, note and extra are skipped.
    // filtered_segments set to null decodes as absent. A speaker object names its kind by its key,
    // with an empty object for me.
    const auto timeline = TranscriptJSON::decode(R"({"turns":[{"text":"x","speaker":{"me":{},"extra":1},
        "start":1,"end":2.5,"note":true}],"language":"en","version":3,"filtered_segments":null})");
    ASSERT_EQ(timeline.turns.size(), 1u);
    EXPECT_EQ(timeline.turns[0], (TranscriptTurn{1, 2.5, SpeakerLabel::me(), "x"}));
    EXPECT_FALSE(timeline.filteredSegments);
    const auto mic = TranscriptJSON::decode(R"({"language":"en","turns":[{"start":0,"end":1,"text":"",
        "speaker":{"microphone":{}}}]})");
    EXPECT_EQ(mic.turns[0].speaker, SpeakerLabel::microphone());
}

TEST(TranscriptJSON, DecodingFailures)
{
    struct Case {
        const char* json;
        const char* message; // a part of the error text
    };
    // Messages are matched as substrings of e.what(). Two kind keys, or only an unknown key, fail
    // the one-key check. A named speaker keeps its name under _0. 1e999 overflows a double and is
    // rejected as invalid JSON. Every filtered segment needs a channel.
    const Case cases[] = {
        {R"({"turns":[]})", "missing member \"language\""},
        {R"({"language":"en"})", "missing member \"turns\""},
        {R"({"language":1,"turns":[]})", "expected a string"},
        {R"({"language":"en","turns":{}})", "expected an array"},
        {R"({"language":"en","turns":[{"start":"0","end":1,"text":"","speaker":{"me":{}}}]})", "expected a number"},
        {R"({"language":"en","turns":[{"start":0,"end":1,"speaker":{"me":{}}}]})", "missing member \"text\""},
        {R"({"language":"en","turns":[{"start":0,"end":1,"text":"","speaker":{"me":{},"speaker":{"_0":"A"}}}]})",
         "Invalid number of keys found, expected one."},
        {R"({"language":"en","turns":[{"start":0,"end":1,"text":"","speaker":{"other":{}}}]})",
         "Invalid number of keys found, expected one."},
        {R"({"language":"en","turns":[{"start":0,"end":1,"text":"","speaker":{"speaker":{}}}]})",
         "missing member \"_0\""},
        {R"({"language":"en","turns":[{"start":0,"end":1,"text":"","speaker":{"me":true}}]})", "expected an object"},
        {R"({"language":"en","turns":[{"start":1e999,"end":1,"text":"","speaker":{"me":{}}}]})", "not valid JSON"},
        {R"({"language":"en","turns":[],"filtered_segments":[{"start":0,"end":1,"text":"","reason":"x"}]})",
         "missing member \"channel\""},
        {"[1,2]", "expected an object"},
        {"{not json", "not valid JSON"},
    };
    for (const auto& c : cases) {
        try {
            TranscriptJSON::decode(c.json);
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const TranscriptJSON::DecodingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what() << " for " << c.json;
        }
    }
}

TEST(TranscriptJSON, NonFiniteTimesFailInsteadOfWritingNull)
{
    // Both a turn's end and a filtered segment's start are checked. Negating also covers negative
    // infinity, while negated NaN is still NaN.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        auto timeline = sampleTimeline();
        timeline.turns[1].end = bad;
        EXPECT_THROW(TranscriptJSON::encode(timeline), TranscriptJSON::EncodingError);
        timeline = sampleTimeline();
        (*timeline.filteredSegments)[0].start = -bad;
        EXPECT_THROW(TranscriptJSON::encode(timeline), TranscriptJSON::EncodingError);
    }
}

TEST(TranscriptJSON, InvalidUTF8IsReplacedAtTheBoundary)
{
    // 0xFF never appears in valid UTF-8; decoding replaces it with U+FFFD instead of failing.
    const auto timeline =
        TranscriptJSON::decode("{\"language\":\"en\",\"turns\":[{\"start\":0,\"end\":1,\"text\":\"a\xFF\",\"speaker\":{\"me\":{}}}]}");
    EXPECT_EQ(timeline.turns[0].text, "a\uFFFD");
}

} // namespace
