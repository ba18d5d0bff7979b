/*
 * Checks the Markdown side of transcripts. MarkdownRenderer writes a timeline as a title line, a
 * summary line, a separator and one timestamped line per turn. TranscriptDocument parses such text
 * into header lines and replicas, renames speakers and serializes it again. InlineMarkdown splits
 * text into plain and bold runs and joins them back. Throughout, output must be stable:
 * serializing a parsed document must give the same bytes again and again. sampleDate is a fixed
 * instant, so date text in named zones is predictable.
 */
#include "OstrelCore/Transcript/InlineMarkdown.hpp"
#include "OstrelCore/Transcript/MarkdownRenderer.hpp"
#include "OstrelCore/Transcript/TranscriptDocument.hpp"
#include "OstrelCore/Transcript/TranscriptJSON.hpp"

#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ostrel;

namespace {

const std::string golden = std::string(OSTREL_SOURCE_DIR) + "/tests/OstrelCore/Transcript/golden/";
// 2026-06-09 10:13:20 UTC
const auto sampleDate = std::chrono::system_clock::time_point(std::chrono::seconds(1781000000));

TEST(MarkdownRenderer, GoldenRenderingsInTwoZonesAndLanguages)
{
    struct Case {
        const char* language;
        const char* title;
        const char* zone;
        std::optional<EngineKind> engine;
        std::optional<std::string> note;
        const char* file;
    };
    // The same timeline renders once per language and zone. The engine and note lines are
    // optional, and the second case leaves both out.
    const Case cases[] = {
        {"ru", "Звонок: Telegram", "Europe/Moscow", EngineKind::gigaam, "Персональные данные скрыты.",
         "transcript-ru-moscow.md.txt"},
        {"en", "Call: Zoom", "UTC", std::nullopt, std::nullopt, "transcript-en-utc.md.txt"},
    };
    auto timeline = TranscriptJSON::decode(test::readFile(golden + "render-timeline.json"));
    for (const auto& c : cases) {
        timeline.language = c.language;
        const std::string text = MarkdownRenderer::render(timeline, c.title, sampleDate, c.zone, c.engine, c.note);
        const std::string expected = test::readFile(golden + c.file);
        EXPECT_EQ(text, expected) << c.file;
        // A rendered file reads back and writes out byte for byte.
        EXPECT_EQ(TranscriptDocument::parse(text).serialized(), expected) << c.file;
    }
}

TEST(MarkdownRenderer, EmptyTimelineEndsAfterTheSeparator)
{
    const TranscriptTimeline timeline{{}, "", std::nullopt};
    const std::string text = MarkdownRenderer::render(timeline, "T", sampleDate, "UTC", EngineKind::whisper, std::nullopt);
    // The summary gives duration, speaker count, language and engine, each separated by " - ".
    // With no turns, the text stops right after the separator line.
    EXPECT_EQ(text, "# T - 09.06.2026 10:13\n0 seconds - 0 speakers -  - Whisper Tarvik Turbo v3\n\n---\n");
    const auto document = TranscriptDocument::parse(text);
    EXPECT_TRUE(document.replicas.empty());
    // The four header lines are the title, the summary, a blank line and the separator.
    EXPECT_EQ(document.headerLines.size(), 4u);
    EXPECT_EQ(document.headerLines.back(), "---");
    // Saved back byte for byte, however often it is parsed and saved again.
    EXPECT_EQ(document.serialized(), text);
    EXPECT_EQ(TranscriptDocument::parse(TranscriptDocument::parse(text).serialized()).serialized(), text);
}

TEST(MarkdownRenderer, SummaryLineEndings)
{
    TranscriptTimeline timeline{{{0, 1, SpeakerLabel::me(), "x"}}, "de", std::nullopt};
    const auto summary = [&](std::optional<EngineKind> engine) {
        const std::string text = MarkdownRenderer::render(timeline, "T", sampleDate, "UTC", engine, std::nullopt);
        // The summary is the second line, found between the first two newlines.
        const std::size_t begin = text.find('\n') + 1;
        return text.substr(begin, text.find('\n', begin) - begin);
    };
    EXPECT_EQ(summary(std::nullopt), "1 second - 1 speaker - de");
    timeline.language = "";
    // With no engine, the summary ends at the language. An empty language still leaves its
    // separator and trailing space.
    EXPECT_EQ(summary(std::nullopt), "1 second - 1 speaker - ");
    timeline.language = "ru-RU"; // Russian table, but the name is printed as given
    EXPECT_EQ(summary(EngineKind::gigaam), "1 секунда - 1 спикер - ru-RU - GigaAM v3");
}

TEST(MarkdownRenderer, Timestamps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds are truncated, not rounded: 59.99 gives 59. Hours are not capped at two digits, and
    // any non-finite value prints as zero.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00:00"}, {59.99, "00:00:59"}, {3723.5, "01:02:03"}, {360000.9, "100:00:00"},
        {nan, "00:00:00"}, {inf, "00:00:00"}, {-inf, "00:00:00"}, {1e300, "277777777777:46:40"},
    };
    for (const auto& [seconds, stamp] : cases)
        EXPECT_EQ(MarkdownRenderer::timestamp(seconds), stamp) << seconds;
}

TEST(MarkdownRenderer, NonFiniteTurnTimesRenderAsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TranscriptTimeline timeline{{{nan, nan, SpeakerLabel::speaker("A"), "x"}}, "en", std::nullopt};
    const std::string text = MarkdownRenderer::render(timeline, "T", sampleDate, "UTC", std::nullopt, std::nullopt);
    // A non-finite start prints as 00:00:00 in the turn line, and the speaker label is written in
    // bold as "Speaker A".
    EXPECT_NE(text.find("\n[00:00:00] **Speaker A**: x\n"), std::string::npos);
}

TEST(MarkdownRenderer, DurationLabels)
{
    struct Case {
        double seconds;
        const char* locale;
        const char* label;
    };
    // Under a minute, seconds round to nearest: 59.4 gives 59 and 0.4 gives 0. From 59.5 s on,
    // minutes round half up: 89 / 60 = 1.48 gives 1, and 90 / 60 = 1.5 gives 2. Russian labels
    // change their word form, so 21 and 22 take different endings.
    const Case cases[] = {
        {59.4, "en", "59 seconds"}, {59.5, "en", "1 minute"}, {89, "en", "1 minute"}, {90, "en", "2 minutes"},
        {0.4, "en", "0 seconds"}, {1, "en", "1 second"}, {5, "ru", "5 секунд"}, {21, "ru", "21 секунда"},
        {22, "ru", "22 секунды"}, {125, "ru", "2 минуты"}, {std::numeric_limits<double>::quiet_NaN(), "en", "0 seconds"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarkdownRenderer::durationLabel(c.seconds, c.locale), c.label) << c.seconds;
}

TEST(MarkdownRenderer, LanguageNames)
{
    EXPECT_EQ(MarkdownRenderer::languageName("ru"), "русский");
    EXPECT_EQ(MarkdownRenderer::languageName("en"), "English");
    // Only the exact lowercase codes ru and en are translated. Regional or upper-case forms,
    // unknown codes and the empty string come back as given.
    for (const char* code : {"ru-RU", "RU", "de", ""})
        EXPECT_EQ(MarkdownRenderer::languageName(code), code);
}

TEST(MarkdownRenderer, DatesFollowTheZone)
{
    // The format is day.month.year hours:minutes in the named zone. At this instant Moscow is
    // three hours and Kamchatka twelve hours ahead of UTC.
    EXPECT_EQ(MarkdownRenderer::dateText(sampleDate, "UTC"), "09.06.2026 10:13");
    EXPECT_EQ(MarkdownRenderer::dateText(sampleDate, "Europe/Moscow"), "09.06.2026 13:13");
    EXPECT_EQ(MarkdownRenderer::dateText(sampleDate, "Asia/Kamchatka"), "09.06.2026 22:13");
}

// --- Parsing ---

using Replica = TranscriptDocument::Replica;

TEST(TranscriptDocument, ParseRules)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> header;
        std::vector<Replica> replicas;
    };
    // A replica line starts with a bracketed time and a space. Hours need at least two digits,
    // seconds exactly two, and non-ASCII digits pass. An optional bold speaker follows, ending at
    // the first "**:" that is followed by a space or the end of the line. Without a space after
    // the time, everything after it is text. Continuation lines join with newlines, and trailing
    // blank lines drop. Lines before the first replica form the header, minus the single blank
    // line just before it. CRLF, CR and a final line separator end lines, but a line separator
    // inside a line turns that line into header text.
    const Case cases[] = {
        {"empty text", "", {""}, {}},
        {"no speaker part", "H\n\n[00:00:05] hello\n", {"H"}, {{0, "00:00:05", std::nullopt, "hello"}}},
        {"speaker without text", "[00:00:05] **A**:", {}, {{0, "00:00:05", "A", ""}}},
        {"an empty replica line stays the first line", "[00:00:05] **A**:\n[0 more\n", {},
         {{0, "00:00:05", "A", "\n[0 more"}}},
        {"speaker with trailing space", "[00:00:05] **A**: ", {}, {{0, "00:00:05", "A", ""}}},
        {"shortest name before **: and a space", "[00:00:05] **A**:B**: t", {}, {{0, "00:00:05", "A**:B", "t"}}},
        {"no space before the speaker part", "[00:00:05]**A**: x", {}, {{0, "00:00:05", std::nullopt, "**A**: x"}}},
        {"continuation lines join, trailing blanks drop", "[00:00:01] **A**: a\nb\n\nc\n\n\n[00:00:02] **B**: d\n",
         {}, {{0, "00:00:01", "A", "a\nb\n\nc"}, {1, "00:00:02", "B", "d"}}},
        {"a text line shaped like a replica is one", "[00:00:01] **A**: a\n[00:00:02] **A**: b", {},
         {{0, "00:00:01", "A", "a"}, {1, "00:00:02", "A", "b"}}},
        {"only one blank header line goes", "# T\n\n\n[00:00:01] x", {"# T", ""}, {{0, "00:00:01", std::nullopt, "x"}}},
        {"one-digit hours are not a time", "[1:02:03] x", {"[1:02:03] x"}, {}},
        {"three-digit seconds are not a time", "[00:00:001] x", {"[00:00:001] x"}, {}},
        {"CRLF line ends", "# T\r\n\r\n---\r\n\r\n[00:00:01] **A**: a\r\nb\r\n",
         {"# T", "", "---"}, {{0, "00:00:01", "A", "a\nb"}}},
        {"CR-terminated last line", "[00:00:01] **A**: a\r", {}, {{0, "00:00:01", "A", "a"}}},
        {"a final line separator ends the line", "[00:00:01] **A**: a\u2028", {}, {{0, "00:00:01", "A", "a"}}},
        {"an inner line separator is no replica line", "[00:00:01] a\u2028b", {"[00:00:01] a\u2028b"}, {}},
        {"non-ASCII digits in the time", "[\u0661\u0662:\u0660\u0663:\u0660\u0665] **A**: x", {},
         {{0, "\u0661\u0662:\u0660\u0663:\u0660\u0665", "A", "x"}}},
        {"a space carrying a combining mark stays", "[00:00:01] \u0301x", {},
         {{0, "00:00:01", std::nullopt, " \u0301x"}}},
    };
    for (const auto& c : cases) {
        const auto document = TranscriptDocument::parse(c.text);
        EXPECT_EQ(document.headerLines, c.header) << c.name;
        EXPECT_EQ(document.replicas, c.replicas) << c.name;
    }
}

TEST(TranscriptDocument, SerializationForms)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Without header lines, output starts with two newlines. An empty speaker text writes "**A**:"
    // with no trailing space, unless continuation lines follow, in which case "**A**: " is
    // written. Bare CRs become newlines, blank lines at the end drop, and a missing final newline
    // is added. Each output must also be a fixed point when parsed and saved again.
    const Case cases[] = {
        {"[00:00:05] hello\n", "\n\n[00:00:05] hello\n"},
        {"H\n\n[00:00:05] hello\n", "H\n\n[00:00:05] hello\n"},
        {"H\n\n[00:00:05] **A**: \n", "H\n\n[00:00:05] **A**:\n"},
        {"H\n\n[00:00:05] **A**: a\n\n\n", "H\n\n[00:00:05] **A**: a\n"},
        {"H\n", "H\n"},
        {"[00:00:05] **A**:\nnext\n", "\n\n[00:00:05] **A**: \nnext\n"},
        {"[00:00:05]\u0591x\n", "\n\n[00:00:05]\u0591x\n"},
        {"[00:00:05]  x\n", "\n\n[00:00:05]  x\n"},
        {"A\r\r", "A\n"},
        {"[00:00:05]**A**: x\n", "\n\n[00:00:05]**A**: x\n"},
        {"[00:00:12]**A**:\nt", "\n\n[00:00:12]**A**:\nt\n"},
        {"A\r\r\nB\r\n", "A\nB\n"},
        {"H\n\n", "H\n\n"},
        {"H", "H\n"},
        {"\n", "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptDocument::parse(c.in).serialized(), c.out) << c.in;
        EXPECT_EQ(TranscriptDocument::parse(c.out).serialized(), c.out) << "saved again: " << c.in;
    }
}

TEST(TranscriptDocument, StartSeconds)
{
    // Exactly three fields give h * 3600 + m * 60 + s, so 01:02:03 is 3723. Empty fields from
    // extra colons are skipped. Two or four fields, non-ASCII digits or other characters give 0.
    const std::pair<const char*, double> cases[] = {
        {"01:02:03", 3723}, {"100:00:01", 360001}, {"1:2", 0}, {"::1:2:3", 3723},
        {"\u0661\u0662:\u0660\u0663:\u0660\u0665", 0}, {"01:0x:03", 0}, {"", 0}, {"1:2:3:4", 0},
    };
    for (const auto& [timecode, seconds] : cases)
        EXPECT_EQ((Replica{0, timecode, std::nullopt, ""}.startSeconds()), seconds) << timecode;
}

TEST(TranscriptDocument, RenameAndMergeSpeakers)
{
    const std::string text = "H\n\n[00:00:01] **A**: a\n\n[00:00:02] **B**: b\n\n[00:00:03] x\n\n[00:00:04] **A**: c\n";
    auto document = TranscriptDocument::parse(text);
    // speakerNames lists distinct names in order of first appearance and skips replicas without a
    // speaker.
    EXPECT_EQ(document.speakerNames(), (std::vector<std::string>{"A", "B"}));

    // The new name is trimmed, and every replica with the old name changes, including the later
    // one at 00:00:04.
    EXPECT_EQ(document.renameSpeaker("A", "  Anna\t"), TranscriptDocument::RenameOutcome::renamed);
    EXPECT_EQ(document.speakerNames(), (std::vector<std::string>{"Anna", "B"}));
    EXPECT_EQ(document.replicas[3].speaker, "Anna");

    // Renaming onto an existing name merges the two speakers, and the unnamed replica stays
    // unnamed.
    EXPECT_EQ(document.renameSpeaker("B", "Anna"), TranscriptDocument::RenameOutcome::renamed);
    EXPECT_EQ(document.speakerNames(), (std::vector<std::string>{"Anna"}));
    EXPECT_FALSE(document.replicas[2].speaker);

    // Names that are blank after trimming (including a non-ASCII space) or equal to the old name
    // leave the document unchanged. So does an old name that no replica uses.
    for (const char* name : {"   ", "Anna", "\u00A0"})
        EXPECT_EQ(document.renameSpeaker("Anna", name), TranscriptDocument::RenameOutcome::unchanged) << name;
    EXPECT_EQ(document.renameSpeaker("Nobody", "X"), TranscriptDocument::RenameOutcome::unchanged);
}

TEST(TranscriptDocument, RefusesNamesThatWouldBreakTheFile)
{
    const std::string text = "H\n\n[00:00:01] **A**: a\n";
    // "**:" inside a name would end the speaker part early on the next parse, and any line break,
    // including CR, the Unicode line separator and NEL, would split the replica line. Such names
    // are refused and the text stays byte for byte.
    for (const char* name : {"x**: y", "x**:", "two\nlines", "cr\rname", "ls\u2028name", "nel\u0085name"}) {
        auto document = TranscriptDocument::parse(text);
        EXPECT_EQ(document.renameSpeaker("A", name), TranscriptDocument::RenameOutcome::refused) << name;
        EXPECT_EQ(document.serialized(), text) << name;
    }
    // Stars alone are safe: the file still reads back with the new name.
    for (const char* name : {"*", "**", "A**", "*x*", "a**b"}) {
        auto document = TranscriptDocument::parse(text);
        ASSERT_EQ(document.renameSpeaker("A", name), TranscriptDocument::RenameOutcome::renamed) << name;
        EXPECT_EQ(TranscriptDocument::parse(document.serialized()), document) << name;
    }
}

// --- Bold runs ---

TEST(InlineMarkdown, BoldRunsBothWays)
{
    using Run = InlineMarkdown::StyledRun;
    struct Case {
        const char* markdown;
        std::vector<Run> runs;
        const char* back;
    };
    // Runs alternate plain, bold, plain and always start with a plain run, so "****" yields an
    // empty bold run. An unclosed "**" and three stars stay plain text. markdown writes no markers
    // for empty runs and merges neighbouring runs of the same style, so "**a****b**" comes back as
    // "**ab**".
    const Case cases[] = {
        {"a **b** c", {{"a ", false}, {"b", true}, {" c", false}}, "a **b** c"},
        {"a **b", {{"a ", false}, {"**b", false}}, "a **b"},
        {"****", {{"", false}, {"", true}, {"", false}}, ""},
        {"**x**", {{"", false}, {"x", true}, {"", false}}, "**x**"},
        {"***", {{"", false}, {"***", false}}, "***"},
        {"plain", {{"plain", false}}, "plain"},
        {"", {{"", false}}, ""},
        {"**a****b**", {{"", false}, {"a", true}, {"", false}, {"b", true}, {"", false}}, "**ab**"},
    };
    for (const auto& c : cases) {
        const auto runs = InlineMarkdown::attributedString(c.markdown);
        EXPECT_EQ(runs, c.runs) << c.markdown;
        EXPECT_EQ(InlineMarkdown::markdown(runs), c.back) << c.markdown;
    }
    EXPECT_EQ(InlineMarkdown::markdown({{"a", true}, {"b", true}, {"", false}, {"c", false}}), "**ab**c");
}

} // namespace
