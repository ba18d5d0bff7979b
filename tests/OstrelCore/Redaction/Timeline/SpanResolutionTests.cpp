/*
 * Tests the three redaction stages one at a time: BIODecoder turns per-token label ids and scalar
 * ranges into entity spans, SpanMerger settles overlaps by source priority and joins nearby spans,
 * and PlaceholderRenderer picks placeholder text by language and splices it into the text. Each
 * test walks a table of cases, and SCOPED_TRACE or a streamed message names the row that fails.
 * The ner helper builds the non-weak, NER-sourced spans that most rows expect, and PrintTo makes
 * gtest print mismatched spans in a readable form.
 */
#include "OstrelCore/Redaction/BIODecoder.hpp"
#include "OstrelCore/Redaction/PlaceholderRenderer.hpp"
#include "OstrelCore/Redaction/SpanMerger.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using C = RedactionCategory;
using S = RedactionSource;

namespace ostrel {
// PrintTo sits in namespace ostrel so gtest finds it for RedactedSpan by argument-dependent
// lookup; it prints the range, the raw category and source values, and a weak marker.
inline void PrintTo(const RedactedSpan& s, std::ostream* os)
{
    *os << "{" << s.start << "-" << s.end << " " << RedactionCategories::rawValue(s.category) << " "
        << rawValue(s.source) << (s.isWeak ? " weak" : "") << "}";
}
} // namespace ostrel

namespace {

// The aggregate's field order is start, end, category, source, isWeak, so every span this helper
// makes is NER-sourced and not weak.
RedactedSpan ner(int64_t s, int64_t e, C c) { return {s, e, c, S::ner, false}; }

TEST(BIODecoder, DecodesLabelRuns)
{
    // The tokens in two have a one-scalar gap (4 to 5) and the tokens in twoApart a two-scalar gap
    // (4 to 6); the table shows a B-/I- pair joins across the first and splits across the second,
    // so joining depends on the gap as well as the labels.
    const std::vector<std::pair<int64_t, int64_t>> two{{0, 4}, {5, 12}};
    const std::vector<std::pair<int64_t, int64_t>> twoApart{{0, 4}, {6, 13}};
    const std::vector<std::pair<int64_t, int64_t>> three{{0, 4}, {5, 12}, {13, 20}};
    // Each case gives one range per token and one label id per token, though the labels may be
    // fewer than the tokens, out of range or negative, along with the spans expected.
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::vector<int64_t> labels;
        std::vector<RedactedSpan> spans;
    };
    // 0 O, 1 B-PER, 2 I-PER, 3 B-ORG, 4 I-ORG, 5 B-LOC, 6 I-LOC
    const Case cases[] = {
        {"B-PER I-PER joins", two, {1, 2}, {ner(0, 12, C::name)}},
        {"two spaces between splits", twoApart, {1, 2}, {ner(0, 4, C::name), ner(6, 13, C::name)}},
        {"B-PER B-PER", two, {1, 1}, {ner(0, 4, C::name), ner(5, 12, C::name)}},
        {"I-ORG after O starts an entity", two, {0, 4}, {ner(5, 12, C::organization)}},
        {"B-PER then I-LOC", two, {1, 6}, {ner(0, 4, C::name), ner(5, 12, C::place)}},
        {"stray I- at the start", two, {2, 2}, {ner(0, 12, C::name)}},
        {"O ends an entity", three, {1, 0, 2}, {ner(0, 4, C::name), ner(13, 20, C::name)}},
        {"entity runs to the end", three, {0, 5, 6}, {ner(5, 20, C::place)}},
        {"label id out of range ends the entity", three, {1, 9, 2}, {ner(0, 4, C::name), ner(13, 20, C::name)}},
        {"negative label id", two, {-1, 3}, {ner(5, 12, C::organization)}},
        {"fewer labels than tokens read as O", three, {1, 2}, {ner(0, 12, C::name)}},
        {"no tokens", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BIODecoder::decode(c.ranges, c.labels), c.spans);
    }
    // A caller's label list replaces the default one, and a label's position is its id: here ids 1
    // and 2 are MISC and give no span, while id 3, B-PER, still gives a name span over the second
    // token.
    const std::string_view misc[] = {"O", "B-MISC", "I-MISC", "B-PER"};
    EXPECT_EQ(BIODecoder::decode(two, std::vector<int64_t>{1, 2}, misc), std::vector<RedactedSpan>{});
    EXPECT_EQ(BIODecoder::decode(two, std::vector<int64_t>{1, 3}, misc), std::vector<RedactedSpan>{ner(5, 12, C::name)});
}

TEST(SpanMerger, ResolvesByPriorityAndJoins)
{
    // The verified phone covers 10 to 22 and keeps its whole range against an NER name at 15 to
    // 30, which is cut down to 22 to 30.
    const RedactedSpan verifiedPhone{10, 22, C::phone, S::verified, false};
    struct Case {
        const char* what;
        std::vector<RedactedSpan> in;
        std::vector<RedactedSpan> out;
    };
    // Priority follows from the rows: verified beats structured, structured beats NER (a join
    // keeps the higher source), then the longer span, then the earlier span in the input. Place
    // and address spans join across a gap of up to 12 scalars: 6 to 18 joins, 6 to 19 does not. A
    // weak span survives only when it joins a non-weak address-like neighbour (gap 6 to 14), and
    // that neighbour must itself survive the overlap step.
    const Case cases[] = {
        {"empty", {}, {}},
        {"verified phone cuts a name", {ner(15, 30, C::name), verifiedPhone},
         {verifiedPhone, ner(22, 30, C::name)}},
        {"id inside a name splits it; pieces do not touch",
         {ner(0, 20, C::name), {5, 9, C::idNumber, S::verified, false}},
         {ner(0, 5, C::name), {5, 9, C::idNumber, S::verified, false}, ner(9, 20, C::name)}},
        {"touching names join", {ner(0, 5, C::name), ner(5, 9, C::name)}, {ner(0, 9, C::name)}},
        {"names one apart stay", {ner(0, 5, C::name), ner(6, 9, C::name)}, {ner(0, 5, C::name), ner(6, 9, C::name)}},
        {"place and address 4 apart become an address",
         {ner(0, 6, C::place), {10, 20, C::address, S::structured, false}}, {{0, 20, C::address, S::structured, false}}},
        {"gap of 12 still joins", {ner(0, 6, C::place), {18, 20, C::address, S::structured, false}},
         {{0, 20, C::address, S::structured, false}}},
        {"gap of 13 does not", {ner(0, 6, C::place), {19, 25, C::address, S::structured, false}},
         {ner(0, 6, C::place), {19, 25, C::address, S::structured, false}}},
        {"weak postal code near an address survives and joins",
         {{0, 6, C::address, S::structured, true}, {14, 20, C::address, S::structured, false}},
         {{0, 20, C::address, S::structured, true}}},
        {"weak postal code alone is dropped", {{0, 6, C::address, S::structured, true}}, {}},
        {"weak postal code near a name only is dropped",
         {{0, 6, C::address, S::structured, true}, ner(8, 12, C::name)}, {ner(8, 12, C::name)}},
        {"weak supported by a span that is later cut away",
         {{0, 6, C::address, S::structured, true}, ner(10, 14, C::place), {9, 15, C::phone, S::verified, false}},
         {{0, 6, C::address, S::structured, true}, {9, 15, C::phone, S::verified, false}}},
        {"equal source and range: first in input keeps it",
         {{0, 5, C::phone, S::structured, false}, {0, 5, C::card, S::structured, false}},
         {{0, 5, C::phone, S::structured, false}}},
        {"two overlapping raw phones become one",
         {{3, 19, C::phone, S::structured, false}, {3, 19, C::phone, S::verified, false}},
         {{3, 19, C::phone, S::verified, false}}},
        {"longer span of equal source wins", {{0, 4, C::card, S::structured, false}, {2, 10, C::phone, S::structured, false}},
         {{0, 2, C::card, S::structured, false}, {2, 10, C::phone, S::structured, false}}},
        {"empty and inverted spans are dropped", {ner(5, 5, C::name), ner(9, 3, C::name)}, {}},
        {"join keeps the higher source", {ner(0, 5, C::name), {5, 9, C::name, S::structured, false}},
         {{0, 9, C::name, S::structured, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SpanMerger::merge(c.in), c.out);
    }
}

// The language check reads a case-insensitive "ru" prefix: "ru", "RU", "ru-RU" and "Rus" get the
// first text, while "en-RU", "uk", "r" and the empty string fall to the English one.
TEST(PlaceholderRenderer, PlaceholdersInBothLanguages)
{
    const std::pair<C, std::pair<const char*, const char*>> table[] = {
        {C::name, {"[имя]", "[name]"}},           {C::organization, {"[организация]", "[organization]"}},
        {C::place, {"[место]", "[place]"}},       {C::address, {"[адрес]", "[address]"}},
        {C::phone, {"[телефон]", "[phone]"}},     {C::email, {"[email]", "[email]"}},
        {C::card, {"[карта]", "[card]"}},         {C::idNumber, {"[документ]", "[ID]"}},
    };
    // Every category is checked against every language code, so one wrong pair fails with the code
    // in its message.
    for (const auto& [category, texts] : table) {
        for (const char* ru : {"ru", "RU", "ru-RU", "Rus"})
            EXPECT_EQ(PlaceholderRenderer::placeholder(category, ru), texts.first) << ru;
        for (const char* en : {"en", "", "uk", "r", "en-RU"})
            EXPECT_EQ(PlaceholderRenderer::placeholder(category, en), texts.second) << en;
    }
}

// Span offsets count Unicode scalars, not bytes: the Russian word and its space are 8 scalars but
// 15 UTF-8 bytes, so the 10-digit number runs from 8 to 18.
TEST(PlaceholderRenderer, AppliesOnScalars)
{
    const std::string text = "Звоните 8916123456";
    const std::vector<RedactedSpan> phone{{8, 18, C::phone, S::structured, false}};
    EXPECT_EQ(PlaceholderRenderer::apply(phone, text, "en"), "Звоните [phone]");
    EXPECT_EQ(PlaceholderRenderer::apply(phone, text, "ru"), "Звоните [телефон]");
    // With no spans, apply returns the text unchanged.
    EXPECT_EQ(PlaceholderRenderer::apply({}, text, "ru"), text);

    struct Case {
        const char* what;
        std::vector<RedactedSpan> spans;
        const char* out;
    };
    // The emoji is one scalar, although it takes four UTF-8 bytes, so the two names sit at 3 to 7
    // and 10 to 14 of a 14-scalar text.
    const std::string emoji = "я😀 Анна и Пётр";
    // The rows show spans are sorted first, an end past 14 is clamped to 14, a start of -4 is
    // clamped to 0 (so 0 to 2 covers both the letter and the emoji), a span overlapping an earlier
    // one is skipped whole, and an empty span at 2 inserts a placeholder without removing
    // anything.
    const Case cases[] = {
        {"after an emoji", {ner(3, 7, C::name), ner(10, 14, C::name)}, "я😀 [name] и [name]"},
        {"unsorted input", {ner(10, 14, C::name), ner(3, 7, C::name)}, "я😀 [name] и [name]"},
        {"clamped past the end", {ner(10, 99, C::name)}, "я😀 Анна и [name]"},
        {"negative start clamps to 0", {ner(-4, 2, C::name)}, "[name] Анна и Пётр"},
        {"overlap skipped", {ner(3, 9, C::name), ner(5, 12, C::place)}, "я😀 [name] Пётр"},
        {"empty span inserts", {ner(2, 2, C::name)}, "я😀[name] Анна и Пётр"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceholderRenderer::apply(c.spans, emoji, "en"), c.out) << c.what;
}

} // namespace
