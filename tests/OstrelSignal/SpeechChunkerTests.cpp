/*
 * Tests the two ways SpeechChunker splits 16 kHz audio. split returns windows of at most
 * maxWindowSamples that, laid end to end, reproduce the input; each cut falls at the start of the
 * quietest 160-sample block in a range from 23 s to 28 s into the window. evenRanges cuts into
 * near-equal pieces no longer than a given longest, moving each even cut to a silent block within
 * reach of it. Test audio is a loud alternating signal with quiet blocks written where a cut
 * should land.
 */
#include "OstrelSignal/SpeechChunker.hpp"

#include <gtest/gtest.h>

#include <random>

namespace ostrel {
namespace {

// Loud everywhere; quiet stretches are carved out by the cases.
std::vector<float> loud(std::size_t n)
{
    std::vector<float> x(n);
    // Alternating ±0.5 makes every 160-sample block equally loud, so none is quieter unless a case
    // writes one in.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = (i % 2 ? 0.5f : -0.5f);
    return x;
}

void quiet(std::vector<float>& x, std::size_t from, std::size_t count, float level)
{
    for (std::size_t i = from; i < from + count; ++i)
        x[i] = (i % 2 ? level : -level);
}

void expectExactCover(const std::vector<SpeechChunker::Window>& windows, const std::vector<float>& x)
{
    std::size_t position = 0;
    for (const auto& w : windows) {
        // Windows must be contiguous: each starts where the last ended, its offset is that sample
        // position over 16000, and together they reach the final sample.
        EXPECT_EQ(w.offsetSeconds, double(position) / 16000);
        EXPECT_LE(w.samples.size(), SpeechChunker::maxWindowSamples);
        ASSERT_LE(position + w.samples.size(), x.size());
        EXPECT_TRUE(std::equal(w.samples.begin(), w.samples.end(), x.begin() + std::ptrdiff_t(position)));
        position += w.samples.size();
    }
    EXPECT_EQ(position, x.size());
}

TEST(SpeechChunker, ShortInputsMakeNoneOrOneWindow)
{
    // Fewer than 320 samples make no window, and up to 480000 samples (30 s) still fit in one.
    const std::vector<std::pair<std::size_t, std::size_t>> cases{{0, 0}, {319, 0}, {320, 1}, {480000, 1}};
    for (const auto& [n, count] : cases) {
        const auto x = loud(n);
        const auto windows = SpeechChunker::split(x);
        EXPECT_EQ(windows.size(), count) << n;
        if (count)
            expectExactCover(windows, x);
    }
}

TEST(SpeechChunker, CutsAtTheQuietestBlockOfTheSearchRange)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, float>> quietBlocks; // start, level
        std::size_t expectedCut;
    };
    // The range covers blocks from 368000 (23 s) to the one at 447840, which ends at 448000 (28
    // s); ties go to the earliest block. In the last case the blocks at 360000 and 448000 lie
    // outside the range, so the 0.3 block at 430080 wins.
    const std::vector<Case> cases{
        {"no quiet block: the first block", {}, 368000},
        {"one quieter block", {{400000, 0.1f}}, 400000},
        {"the quieter of two", {{380000, 0.2f}, {420000, 0.1f}}, 420000},
        {"earliest of equal blocks", {{380000, 0.0f}, {420000, 0.0f}}, 380000},
        {"last block of the range", {{447840, 0.0f}}, 447840},
        {"quiet before the range is ignored", {{360000, 0.0f}, {448000, 0.0f}, {430080, 0.3f}}, 430080},
    };
    for (const auto& c : cases) {
        // One sample more than fits in a window forces exactly one cut.
        auto x = loud(480001);
        for (const auto& [start, level] : c.quietBlocks)
            quiet(x, start, 160, level);
        const auto windows = SpeechChunker::split(x);
        ASSERT_EQ(windows.size(), 2u) << c.name;
        EXPECT_EQ(windows[0].samples.size(), c.expectedCut) << c.name;
        expectExactCover(windows, x);
    }
}

TEST(SpeechChunker, SilenceAfter23SecondsIsTheCut)
{
    auto x = loud(600000);
    // 390000 is not a multiple of 160, so the first all-zero block starts at 390080, and the
    // remaining 209920 samples fit in the second window.
    quiet(x, 390000, 210000, 0.0f);
    const auto windows = SpeechChunker::split(x);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].samples.size(), 390080u); // first whole block of zeros on the 160-sample grid
    EXPECT_EQ(windows[1].offsetSeconds, 390080.0 / 16000);
}

TEST(SpeechChunker, LongAudioIsCoveredExactly)
{
    auto x = loud(16000 * 125);
    quiet(x, 16000 * 25, 160, 0.0f); // in the first search range
    const auto windows = SpeechChunker::split(x);
    // 2000000 samples in windows of at most 447840 need at least five.
    ASSERT_GE(windows.size(), 5u);
    // The quiet block at 25 s is the quietest in the first search range, so the first window is
    // 400000 samples.
    EXPECT_EQ(windows[0].samples.size(), 400000u);
    for (std::size_t i = 0; i + 1 < windows.size(); ++i) {
        EXPECT_GE(windows[i].samples.size(), 368000u);
        EXPECT_LE(windows[i].samples.size(), 447840u);
    }
    // A cut is made only while more than 480000 samples remain and lands at most 447840 in, so the
    // last window exceeds 480000 - 447840 = 32160.
    EXPECT_GT(windows.back().samples.size(), 32160u);
    expectExactCover(windows, x);
}

TEST(SpeechChunker, EvenRangesCutNearEqualPiecesAtQuietPlaces)
{
    using Ranges = std::vector<SpeechChunker::Range>;
    // No piece may exceed longest, and each cut may move up to reach samples from its even place
    // to a silent block.
    constexpr std::size_t longest = 16000;
    constexpr std::size_t reach = 1600;
    struct Case {
        const char* name;
        std::size_t samples;
        std::vector<std::size_t> silentBlocks;
        Ranges expected;
    };
    // 20000 samples make two pieces cut evenly at 10000; a block at 9680 is 320 away and wins,
    // while 8000 and 11760 are 2000 and 1760 away. 32000 cuts at 10666 and 21333; 40000 has even
    // cuts at 10000, 20000 and 30000, the first two moved to 8720 and 20800 independently.
    const std::vector<Case> cases{
        {"no samples: none", 0, {}, {}},
        {"at most the longest: one piece", longest, {}, {{0, longest}}},
        {"quiet within reach of the even cut", 20000, {9680}, {{0, 9680}, {9680, 20000}}},
        {"no quiet place: the even cut", 20000, {}, {{0, 10000}, {10000, 20000}}},
        {"quiet beyond reach is no cut", 20000, {8000, 11760}, {{0, 10000}, {10000, 20000}}},
        {"twice the longest: three pieces, each cut with its whole reach", 2 * longest, {},
         {{0, 10666}, {10666, 21333}, {21333, 2 * longest}}},
        {"each cut near its own even place, whatever the one before", 40000, {8720, 20800},
         {{0, 8720}, {8720, 20800}, {20800, 30000}, {30000, 40000}}},
    };
    for (const auto& c : cases) {
        auto x = loud(c.samples);
        for (const std::size_t at : c.silentBlocks)
            quiet(x, at, 160, 0.0f);
        // Ranges are half-open: each piece's to is the next one's from.
        EXPECT_EQ(SpeechChunker::evenRanges(x, longest, reach), c.expected) << c.name;
    }
}

// Whatever the audio: none longer than the longest, as many as keep equal
// pieces two reaches short of it, together every sample once.
TEST(SpeechChunker, EvenRangesCoverAnyAudioWithinTheLongest)
{
    constexpr std::size_t longest = 16000;
    constexpr std::size_t reach = 1600;
    // A fixed seed keeps the noise repeatable; sizes step by 997 from 1 to 7 × longest.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    for (std::size_t n = 1; n <= 7 * longest; n += 997) {
        std::vector<float> x(n);
        for (auto& v : x)
            v = level(random);
        const auto pieces = SpeechChunker::evenRanges(x, longest, reach);
        // Past longest, the count is ceil(n / 12800), from longest - 2 * reach = 12800; 40000
        // gives 52799 / 12800 = 4. Up to longest samples give one piece, even past 12800.
        EXPECT_EQ(pieces.size(), n <= longest ? 1 : (n + longest - 2 * reach - 1) / (longest - 2 * reach)) << n;
        std::size_t position = 0;
        for (const auto& p : pieces) {
            EXPECT_EQ(p.from, position) << n;
            EXPECT_GT(p.to, p.from) << n;
            EXPECT_LE(p.to - p.from, longest) << n;
            position = p.to;
        }
        EXPECT_EQ(position, n) << n;
    }
}

} // namespace
} // namespace ostrel
