/*
 * Checks the pitch tracker and the mel cepstrum on synthetic 16 kHz audio. The tracker takes
 * samples, a frame count from MelFrontEnd::frameCount and a per-frame mask, and returns one f0 per
 * frame, with 0 for masked or unvoiced frames. The cepstrum test compares a tone with a fourfold
 * louder copy, and regressionDeltas is checked on a straight ramp.
 */
#include "OstrelSignal/MelCepstrum.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"
#include "OstrelSignal/PitchTracker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ostrel {
namespace {

// A harmonic-rich tone: a pulse train's first ten harmonics.
std::vector<float> tone(double hz, double seconds)
{
    // Ten harmonics of 0.05 each keep the sum within ±0.5.
    std::vector<float> x(std::size_t(seconds * 16000));
    for (std::size_t n = 0; n < x.size(); ++n)
        for (int h = 1; h <= 10; ++h)
            x[n] += float(0.05 * std::sin(2 * std::numbers::pi * hz * h * double(n) / 16000));
    return x;
}

TEST(PitchTracker, FindsThePeriodOfVoicedFramesAndOnlyWhereAsked)
{
    for (double hz : {75.0, 110.0, 220.0, 380.0}) {
        const auto x = tone(hz, 1.0);
        const int frames = MelFrontEnd::frameCount(x.size());
        // One second gives 99 frames; frame 50 is masked out and must come back as 0.
        std::vector<bool> analyse(std::size_t(frames), true);
        analyse[50] = false;
        const auto f0 = PitchTracker::track(x, frames, analyse);
        ASSERT_EQ(f0.size(), std::size_t(frames));
        EXPECT_EQ(f0[50], 0.0f);
        // Edge frames are skipped; every seventh frame between must lie within 2% of the tone.
        for (int t = 10; t < frames - 10; t += 7)
            if (t != 50) {
                EXPECT_NEAR(f0[std::size_t(t)], hz, hz * 0.02) << hz << " Hz, frame " << t;
            }
    }
}

TEST(PitchTracker, NoiseSilenceAndShortInputAreUnvoiced)
{
    std::vector<float> noise(16000);
    unsigned state = 1;
    for (auto& v : noise) {
        // A fixed linear congruential generator makes the noise repeatable; the scaled value lies
        // in [-0.2, 0.2].
        state = state * 1664525u + 1013904223u;
        v = float(int(state >> 16) % 2001 - 1000) / 5000.0f;
    }
    const std::vector<float> silence(16000, 0.0f);
    for (const std::vector<float>* x : std::initializer_list<const std::vector<float>*>{&noise, &silence}) {
        const int frames = MelFrontEnd::frameCount(x->size());
        const auto f0 = PitchTracker::track(*x, frames, std::vector<bool>(std::size_t(frames), true));
        int voiced = 0;
        for (float v : f0)
            voiced += v > 0;
        // At most one frame in twenty may be reported voiced, 4 of 99 here.
        EXPECT_LE(voiced, frames / 20);
    }
    // The output length follows the frame count given, not the samples: zero frames give nothing,
    // three frames over no audio give three zeros.
    EXPECT_TRUE(PitchTracker::track(std::vector<float>(100, 0.1f), 0, {}).empty());
    EXPECT_EQ(PitchTracker::track({}, 3, {true, true, true}), (std::vector<float>{0, 0, 0}));
}

TEST(MelCepstrum, LevelMovesEnergyNotCepstraAndDeltasFollowASlope)
{
    const auto quiet = tone(150, 0.5);
    auto loud = quiet;
    for (auto& v : loud)
        v *= 4;
    const auto a = MelCepstrum::compute(quiet, 12), b = MelCepstrum::compute(loud, 12);
    ASSERT_EQ(a.count, MelFrontEnd::frameCount(quiet.size()));
    ASSERT_EQ(a.cepstra.size(), std::size_t(a.count) * 12);
    // A gain of 4 must add 20 · log10(4), about 12.04 dB, to frame energy while the 12 cepstra
    // move by under 1e-3.
    EXPECT_NEAR(b.energyDb[10] - a.energyDb[10], 20 * std::log10(4.0), 0.01);
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(a.cepstra[10 * 12 + std::size_t(k)], b.cepstra[10 * 12 + std::size_t(k)], 1e-3); // no c0

    const std::vector<float> ramp{0, 1, 2, 3, 4, 5, 6};
    const auto d = regressionDeltas(ramp, 1);
    // A slope of 1 gives delta 1 in the middle; at the edge the repeated first row flattens the
    // estimate below 1.
    EXPECT_FLOAT_EQ(d[3], 1.0f);
    EXPECT_LT(d[0], 1.0f); // edges repeat the first and last rows
}

} // namespace
} // namespace ostrel
