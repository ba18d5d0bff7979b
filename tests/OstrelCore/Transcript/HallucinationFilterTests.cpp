/*
 * Checks the filter that drops segments an engine produced with no real speech under them. It
 * drops them as silent audio, attractor phrases, periodic repeats or doubled clauses, in that
 * order. Each test builds segments and constant-level sample buffers, runs HF::filter or one of
 * its parts, and compares what is kept and the reasons dropped. Attractor drops are expected only
 * with whisper and clause collapsing only with gigaam, while silence and repeats apply to every
 * engine. Silence is judged from the peak in a window padded toward each segment's neighbours, and
 * unusable times or rates count as silence.
 */
#include "OstrelCore/Transcript/HallucinationFilter.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ostrel;
namespace HF = HallucinationFilter;
using HF::Reason;

namespace {

// At 1000 samples per second, sample k sits at k milliseconds, so index 2050 is 2.05 s.
constexpr int64_t rate = 1000; // samples per second; keeps fixtures small

// Samples for `seconds` of audio at one constant level.
std::vector<float> level(double seconds, float amplitude)
{
    // The sample count is seconds × rate, truncated: level(2, a) gives 2000 samples.
    return std::vector<float>(static_cast<std::size_t>(seconds * rate), amplitude);
}

// One segment per second ([k, k + 0.5]), all loud unless a level is given.
std::vector<Segment> everySecond(const std::vector<std::string>& texts)
{
    // Segment k spans [k, k + 0.5], leaving a 0.5 s gap before the next.
    std::vector<Segment> segments;
    for (std::size_t k = 0; k < texts.size(); ++k)
        segments.push_back({static_cast<double>(k), k + 0.5, texts[k]});
    return segments;
}

// Reasons are listed in the order the filter recorded its drops.
std::vector<std::string> reasons(const HF::Result& result)
{
    std::vector<std::string> out;
    for (const auto& drop : result.dropped)
        out.emplace_back(HF::rawValue(drop.reason));
    return out;
}

using Strings = std::vector<std::string>;

TEST(HallucinationFilter, ReasonRawValues)
{
    // Each reason round-trips through its raw string. Parsing is case-sensitive, so "Silent_audio"
    // is rejected.
    const std::pair<Reason, const char*> cases[] = {{Reason::silentAudio, "silent_audio"},
        {Reason::attractorPhrase, "attractor_phrase"}, {Reason::periodicRepeat, "periodic_repeat"},
        {Reason::doubledClause, "doubled_clause"}};
    for (const auto& [reason, raw] : cases) {
        EXPECT_EQ(HF::rawValue(reason), raw);
        EXPECT_EQ(HF::reasonFromRawValue(raw), reason);
    }
    EXPECT_FALSE(HF::reasonFromRawValue("Silent_audio"));
}

TEST(HallucinationFilter, Normalisation)
{
    // Normalising lowercases, folds ё to е whether precomposed or decomposed, and drops
    // punctuation, dashes and emoji. Apostrophes and dots inside words become spaces, and runs of
    // blanks collapse. Number characters such as ½ and Ⅻ stay, lowercased to ⅻ.
    const std::pair<const char*, const char*> cases[] = {
        {"  Спасибо,  за — субтитры!! ", "спасибо за субтитры"},
        {"ВЕСЁЛАЯ МУЗЫКА", "веселая музыка"},
        {"Ёлка", "елка"},
        {"\u0415\u0308\u043B\u043A\u0430", "елка"}, // decomposed Ё
        {"I'll be right back.", "i ll be right back"},
        {"Subtitles by the Amara.org community", "subtitles by the amara org community"},
        {"42½ — Ⅻ", "42½ ⅻ"},
        {"...", ""},
        {"", ""},
        {"\U0001F600 hi \U0001F600", "hi"},
    };
    for (const auto& [text, norm] : cases)
        EXPECT_EQ(HF::normalized(text), norm) << text;
}

TEST(HallucinationFilter, EmptyInput)
{
    // No segments gives an empty result, whatever the audio holds.
    EXPECT_EQ(HF::filter({}, level(1, 0.5f), rate, EngineKind::whisper), HF::Result{});
}

TEST(HallucinationFilter, SilenceThreshold)
{
    // For every engine a peak of 0.009 is silence and 0.01 is not. Kept segments come back
    // unchanged.
    for (EngineKind engine : EngineKinds::all) {
        const auto quiet = HF::filter(everySecond({"real words here"}), level(2, 0.009f), rate, engine);
        EXPECT_EQ(reasons(quiet), Strings{"silent_audio"});
        EXPECT_TRUE(quiet.kept.empty());
        const auto audible = HF::filter(everySecond({"real words here"}), level(2, 0.01f), rate, engine);
        EXPECT_TRUE(audible.dropped.empty());
        EXPECT_EQ(audible.kept, everySecond({"real words here"}));
    }
}

TEST(HallucinationFilter, AttractorPhrasesWithWhisper)
{
    const std::string phrase = "Спасибо за субтитры!";
    struct Case {
        const char* name;
        std::size_t occurrences;
        float amplitude;
        EngineKind engine;
        std::size_t attractorDrops;
    };
    // With whisper, a single attractor is dropped at 0.015 but kept at 0.02. When loud, two
    // occurrences are kept while three drop every one. Gigaam drops none even at 0.015, which is
    // above the silence threshold.
    const Case cases[] = {
        {"quiet", 1, 0.015f, EngineKind::whisper, 1},
        {"at the quiet threshold", 1, 0.02f, EngineKind::whisper, 0},
        {"loud, twice", 2, 0.5f, EngineKind::whisper, 0},
        {"loud, three times: every one", 3, 0.5f, EngineKind::whisper, 3},
        {"gigaam ignores attractors", 3, 0.015f, EngineKind::gigaam, 0},
    };
    for (const auto& c : cases) {
        // The buffer is one second longer than the segments, so every segment's window lies inside
        // it.
        const auto result =
            HF::filter(everySecond(Strings(c.occurrences, phrase)), level(c.occurrences + 1.0, c.amplitude), rate, c.engine);
        EXPECT_EQ(reasons(result), Strings(c.attractorDrops, "attractor_phrase")) << c.name;
    }
}

TEST(HallucinationFilter, AttractorCandidates)
{
    // Only the whole normalised text is tested. A known phrase with words added before or after it
    // is no candidate, and neither is empty text.
    const std::pair<const char*, bool> cases[] = {
        {"спасибо за субтитры", true},       {"thanks for watching", true},
        {"subtitles by the amara org community", true},
        {"i ll be right back", true},        {"корректор plinthovar ru", true},
        {"редактор субтитров а семкин", true}, {"наш редактор субтитров", false},
        {"спасибо за субтитры и всё", false}, {"", false},
    };
    for (const auto& [norm, candidate] : cases)
        EXPECT_EQ(HF::isAttractorCandidate(norm), candidate) << norm;
}

TEST(HallucinationFilter, PeriodicRepeats)
{
    struct Case {
        const char* name;
        const char* text; // normalises to itself
        std::size_t occurrences;
        std::size_t dropped;
    };
    // A normalised text of at least 10 characters seen five times keeps its first occurrence and
    // drops the other four. Four occurrences, or 9 characters, drop nothing, and text that
    // normalises to empty is never counted.
    const Case cases[] = {
        {"10 characters, five times", "hello worl", 5, 4},
        {"10 characters, four times", "hello worl", 4, 0},
        {"9 characters, six times", "hello wor", 6, 0},
        {"empty norm is never counted", "...", 6, 0},
    };
    for (EngineKind engine : EngineKinds::all)
        for (const auto& c : cases) {
            const auto segments = everySecond(Strings(c.occurrences, c.text));
            const auto result = HF::filter(segments, level(c.occurrences + 1.0, 0.5f), rate, engine);
            EXPECT_EQ(reasons(result), Strings(c.dropped, "periodic_repeat")) << c.name;
            ASSERT_EQ(result.kept.size(), c.occurrences - c.dropped) << c.name;
            // The first occurrence is always among the kept segments.
            EXPECT_EQ(result.kept.front(), segments.front()) << c.name;
        }
}

TEST(HallucinationFilter, RuleOrder)
{
    // Silence is judged first, attractors before repeats, clauses last.
    const auto segments = everySecond({"Спасибо за субтитры", "спасибо за субтитры", "спасибо за субтитры",
                                       "спасибо за субтитры", "спасибо за субтитры"});
    auto samples = level(6, 0.5f);
    // Segment 0 is [0, 0.5] and its neighbour starts at 1.0, so its window ends at the 0.75 s
    // midpoint: samples 0–749, now all zero.
    std::fill(samples.begin(), samples.begin() + 750, 0.0f); // the first segment's window is silent
    // With whisper the other four go as attractors. With gigaam, which ignores attractors, three
    // of them go as periodic repeats.
    EXPECT_EQ(reasons(HF::filter(segments, samples, rate, EngineKind::whisper)),
              (Strings{"silent_audio", "attractor_phrase", "attractor_phrase", "attractor_phrase", "attractor_phrase"}));
    EXPECT_EQ(reasons(HF::filter(segments, samples, rate, EngineKind::gigaam)),
              (Strings{"silent_audio", "periodic_repeat", "periodic_repeat", "periodic_repeat"}));

    // A repeated segment is dropped before its clauses would be collapsed.
    const std::string doubled = "мы пошли туда и там мы пошли туда и там всё";
    // The first segment is collapsed, and its removed clause is reported, before its four copies
    // go as repeats. One collapsed text is kept.
    const auto result = HF::filter(everySecond(Strings(5, doubled)), level(6, 0.5f), rate, EngineKind::gigaam);
    EXPECT_EQ(reasons(result), (Strings{"doubled_clause", "periodic_repeat", "periodic_repeat", "periodic_repeat",
                                        "periodic_repeat"}));
    ASSERT_EQ(result.kept.size(), 1u);
    EXPECT_EQ(result.kept[0].text, "мы пошли туда и там всё");
}

TEST(HallucinationFilter, DoubledClausesOnlyWithGigaAM)
{
    const std::string text = "мы пошли туда и там мы пошли туда и там всё";
    const auto segments = std::vector<Segment>{{0.5, 2.5, text}};
    const auto gigaam = HF::filter(segments, level(3, 0.5f), rate, EngineKind::gigaam);
    // The collapsed segment keeps its times and loses the repeated clause. The drop carries the
    // removed clause under the same times.
    EXPECT_EQ(gigaam.kept, (std::vector<Segment>{{0.5, 2.5, "мы пошли туда и там всё"}}));
    EXPECT_EQ(gigaam.dropped, (std::vector<HF::Drop>{{{0.5, 2.5, "мы пошли туда и там"}, Reason::doubledClause}}));
    const auto whisper = HF::filter(segments, level(3, 0.5f), rate, EngineKind::whisper);
    EXPECT_EQ(whisper.kept, segments);
    EXPECT_TRUE(whisper.dropped.empty());
}

TEST(HallucinationFilter, CollapseDoubledClauses)
{
    struct Case {
        const char* text;
        const char* collapsed;
        Strings removed;
    };
    // Blocks of 7 words, or with one or two distinct words, are left alone. The first copy keeps
    // its own trailing punctuation, and every further copy goes into removed with its own. Copies
    // match through normalisation (Ёлка against елка), while the first keeps its original
    // spelling. Two separate doubled blocks are each collapsed.
    const Case cases[] = {
        {"раз два три раз два три раз", "раз два три раз два три раз", {}}, // 7 words
        {"да да да да да да да да", "да да да да да да да да", {}},         // one distinct word
        {"да нет да нет да нет да нет", "да нет да нет да нет да нет", {}}, // two distinct words
        {"мы пошли туда и там мы пошли туда и там всё", "мы пошли туда и там всё", {"мы пошли туда и там"}},
        {"раз два три раз, раз два три раз, раз два три раз.", "раз два три раз,",
         {"раз два три раз, раз два три раз."}},
        {"Ёлка зелёная стоит тут, елка зеленая стоит тут.", "Ёлка зелёная стоит тут,", {"елка зеленая стоит тут."}},
        {"\nмы пошли туда и там мы пошли туда и там\t", "\nмы пошли туда и там", {"мы пошли туда и там"}},
        {"а б в г а б в г и д е ж з и д е ж з", "а б в г и д е ж з", {"а б в г", "и д е ж з"}},
    };
    for (const auto& c : cases) {
        const auto result = HF::collapseDoubledClauses(c.text);
        EXPECT_EQ(result.text, c.collapsed) << c.text;
        EXPECT_EQ(result.removed, c.removed) << c.text;
    }
}

TEST(HallucinationFilter, CollapseTakesTheLargestBlockUpTo24Words)
{
    std::string clause;
    for (int k = 0; k < 24; ++k)
        clause += "w" + std::to_string(k) + " ";
    // A 24-word clause, doubled, is collapsed whole rather than as smaller repeats within it.
    const auto result = HF::collapseDoubledClauses(clause + clause + "end");
    EXPECT_EQ(result.text, clause + "end");
    ASSERT_EQ(result.removed.size(), 1u);
    // The removed clause lacks the trailing space that the built clause carries.
    EXPECT_EQ(result.removed[0] + " ", clause);
}

TEST(HallucinationFilter, WindowsStopHalfwayToNeighbours)
{
    // Neighbours 0.2 s apart: each window widens by 0.1 s only.
    const std::vector<Segment> segments{{1.0, 2.0, "a"}, {2.2, 3.0, "b"}};
    auto samples = level(4, 0.0f);
    samples[2050] = 0.7f; // inside the first segment's half of the gap
    samples[2150] = 0.3f; // inside the second's
    EXPECT_FLOAT_EQ(HF::paddedPeak(segments, 0, samples, rate), 0.7f);
    EXPECT_FLOAT_EQ(HF::paddedPeak(segments, 1, samples, rate), 0.3f);
    // 2240 lies within a lone segment's 0.25 s padding, which would reach 2.25, but it is past the
    // 2.1 midpoint, so segment 0 still peaks at 0.7.
    samples[2240] = 0.9f; // before the first segment's quarter-second edge, but past the midpoint
    EXPECT_FLOAT_EQ(HF::paddedPeak(segments, 0, samples, rate), 0.7f);

    // Overlapping neighbours: no widening on that side.
    const std::vector<Segment> overlapping{{1.0, 2.0, "a"}, {1.5, 3.0, "b"}};
    auto edge = level(4, 0.0f);
    edge[2100] = 0.5f;
    // The neighbour starts at 1.5, before segment 0 ends, so the window stays at [1.0, 2.0) and
    // misses sample 2100.
    EXPECT_FLOAT_EQ(HF::paddedPeak(overlapping, 0, edge, rate), 0.0f);
    // A lone segment widens by a quarter second; the end index is exclusive.
    const std::vector<Segment> lone{{1.0, 2.0, "a"}};
    EXPECT_FLOAT_EQ(HF::paddedPeak(lone, 0, edge, rate), 0.5f);
    edge[2100] = 0;
    edge[2250] = 0.5f;
    // A lone segment reads [0.75, 2.25) s: sample 2250 falls outside, and so does 749, while 750
    // is inside.
    EXPECT_FLOAT_EQ(HF::paddedPeak(lone, 0, edge, rate), 0.0f);
    edge[749] = 0.4f;
    EXPECT_FLOAT_EQ(HF::paddedPeak(lone, 0, edge, rate), 0.0f);
    edge[750] = 0.4f;
    EXPECT_FLOAT_EQ(HF::paddedPeak(lone, 0, edge, rate), 0.4f);
}

TEST(HallucinationFilter, UnusableTimesAndRatesCountAsSilence)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Segment segment;
        int64_t sampleRate;
    };
    // NaN or infinite times, times too big or outside the 2 s buffer, and a zero, negative or
    // overflowing rate give an empty window. Each case yields silent_audio rather than an error.
    const Case cases[] = {
        {"NaN start", {nan, 1, "x"}, rate},
        {"NaN end", {0, nan, "x"}, rate},
        {"infinite end", {0, inf, "x"}, rate},
        {"negative infinite start", {-inf, 1, "x"}, rate},
        {"huge times", {1e300, 2e300, "x"}, rate},
        {"past the buffer", {10, 11, "x"}, rate},
        {"before time zero", {-5, -4, "x"}, rate},
        {"zero rate", {0, 1, "x"}, 0},
        {"negative rate", {0, 1, "x"}, -16000},
        {"a rate that puts the window past the buffer", {0.5, 1, "x"}, std::numeric_limits<int64_t>::max()},
    };
    const auto samples = level(2, 0.5f);
    for (const auto& c : cases) {
        const auto result = HF::filter({c.segment}, samples, c.sampleRate, EngineKind::whisper);
        EXPECT_EQ(reasons(result), Strings{"silent_audio"}) << c.name;
    }
    // A neighbour with a NaN time does not poison the window of its neighbour.
    const std::vector<Segment> withBadNeighbour{{nan, nan, "bad"}, {1.0, 1.5, "good"}};
    // The bad neighbour's times are not used as a bound, so the good segment still sees the 0.5
    // level.
    EXPECT_FLOAT_EQ(HF::paddedPeak(withBadNeighbour, 1, samples, rate), 0.5f);
}

} // namespace

namespace {

TEST(HallucinationFilter, PeakIgnoresNaNSamplesAndSeesEveryPosition)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 1000 samples per second, 0.011 s is 11 samples, and padding cannot reach past the
    // 11-sample buffer.
    const std::vector<Segment> lone{{0.0, 0.011, "a"}}; // the window covers all 11 samples
    for (std::size_t loud = 0; loud < 11; ++loud) {
        std::vector<float> samples(11, nan);
        // The peak is taken by magnitude, so -0.6 wins over 0.3. NaN samples are skipped, and
        // moving the loud sample through all 11 positions shows none is missed.
        samples[loud] = -0.6f;
        samples[(loud + 3) % 11] = 0.3f;
        EXPECT_FLOAT_EQ(HF::paddedPeak(lone, 0, samples, rate), 0.6f) << loud;
    }
}

} // namespace
