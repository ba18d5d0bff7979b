#include "OstrelCapture/Session/StreamResampler.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrel;

namespace {

TEST(StreamResampler, EqualOrUnusableRatesPassThrough)
{
    for (const auto& [from, to] : std::vector<std::pair<double, double>>{
             {16000, 16000}, {0, 16000}, {-1, 16000}, {NAN, 16000}, {INFINITY, 16000}}) {
        StreamResampler resampler(from, to);
        EXPECT_TRUE(resampler.isPassThrough()) << from;
        const std::vector<float> chunk{0.1f, 0.2f, 0.3f};
        EXPECT_EQ(resampler.process(chunk), chunk);
        EXPECT_TRUE(resampler.flush().empty());
    }
}

// One hour of 512-frame chunks at 48 kHz: the 16 kHz stream must stay within
// 10 ms (160 samples) of the exact length, live and after the flush.
TEST(StreamResampler, OneHourOfSmallChunksDoesNotDrift)
{
    StreamResampler resampler(48000, 16000);
    ASSERT_FALSE(resampler.isPassThrough());
    std::vector<float> chunk(512);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = 0.5f * std::sin(2.0f * float(M_PI) * 4.0f * float(i) / 512.0f);
    int64_t in = 0, out = 0;
    const int64_t chunks = int64_t(3600) * 48000 / 512;
    for (int64_t c = 0; c < chunks; ++c) {
        in += int64_t(chunk.size());
        out += int64_t(resampler.process(chunk).size());
    }
    const int64_t expected = in / 3;
    EXPECT_LE(std::llabs(out - expected), 160);
    out += int64_t(resampler.flush().size());
    EXPECT_LE(std::llabs(out - expected), 160);
}

TEST(StreamResampler, KeepsATonesPitchAcrossChunkEdges)
{
    // 1 kHz at 48 kHz in 100-sample chunks → 16 samples per cycle at 16 kHz.
    StreamResampler resampler(48000, 16000);
    std::vector<float> all;
    for (int c = 0; c < 480; ++c) {
        std::vector<float> chunk(100);
        for (int i = 0; i < 100; ++i)
            chunk[size_t(i)] = std::sin(2.0f * float(M_PI) * 1000.0f * float(c * 100 + i) / 48000.0f);
        const auto part = resampler.process(chunk);
        all.insert(all.end(), part.begin(), part.end());
    }
    // No click at the edges: every step stays below what a 1 kHz sine at
    // 16 kHz can do (2π·1000/16000 ≈ 0.39).
    float worst = 0;
    for (size_t i = 200; i + 200 < all.size(); ++i)
        worst = std::max(worst, std::fabs(all[i] - all[i - 1]));
    EXPECT_LT(worst, 0.45f);
}

} // namespace
