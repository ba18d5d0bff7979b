#include "OstrelSignal/SpeechChunker.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Loud everywhere; quiet stretches are carved out by the cases.
std::vector<float> loud(std::size_t n)
{
    std::vector<float> x(n);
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
    const std::vector<Case> cases{
        {"no quiet block: the first block", {}, 368000},
        {"one quieter block", {{400000, 0.1f}}, 400000},
        {"the quieter of two", {{380000, 0.2f}, {420000, 0.1f}}, 420000},
        {"earliest of equal blocks", {{380000, 0.0f}, {420000, 0.0f}}, 380000},
        {"last block of the range", {{447840, 0.0f}}, 447840},
        {"quiet before the range is ignored", {{360000, 0.0f}, {448000, 0.0f}, {430080, 0.3f}}, 430080},
    };
    for (const auto& c : cases) {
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
    ASSERT_GE(windows.size(), 5u);
    EXPECT_EQ(windows[0].samples.size(), 400000u);
    for (std::size_t i = 0; i + 1 < windows.size(); ++i) {
        EXPECT_GE(windows[i].samples.size(), 368000u);
        EXPECT_LE(windows[i].samples.size(), 447840u);
    }
    EXPECT_GT(windows.back().samples.size(), 32160u);
    expectExactCover(windows, x);
}

} // namespace
} // namespace ostrel
