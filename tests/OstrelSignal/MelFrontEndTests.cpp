/*
 * Tests the log-mel front end against the numbers its framing and tables imply: 320-sample frames
 * taken every 160 samples at 16 kHz, 64 bands per frame, and a 161-bin by 64-band filterbank. The
 * tables are base64 text decoded into floats, checked by size and by sample values that must be
 * exact in bfloat16. Output is compared with silence, with pure sines whose loudest band must peak
 * nearest the tone, and with a direct double-precision DFT, which checks power, filterbank and the
 * clipped log together.
 */
#include "OstrelSignal/MelFrontEnd.hpp"
#include "OstrelSignal/MelTables.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

namespace ostrel {
namespace {

std::vector<float> sine(double hz, std::size_t n, double amplitude = 0.5)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / 16000));
    return x;
}

bool isBfloat16(float value)
{
    // True when the low 16 bits are zero, so the float survives truncation to bfloat16 unchanged.
    return (std::bit_cast<std::uint32_t>(value) & 0xFFFF) == 0;
}

TEST(MelFrontEnd, FrameCountsUseWholeFramesOnly)
{
    // Sample count and whole frames: (n - 320) / 160 + 1 when n is at least 320, otherwise zero;
    // 480000 gives 479680 / 160 + 1 = 2999.
    const std::vector<std::pair<std::size_t, int>> cases{
        {0, 0}, {319, 0}, {320, 1}, {479, 1}, {480, 2}, {640, 3}, {480000, 2999}};
    MelFrontEnd front;
    for (const auto& [samples, frames] : cases) {
        EXPECT_EQ(MelFrontEnd::frameCount(samples), frames) << samples;
        const auto out = front.logMel(std::vector<float>(samples, 0.1f));
        EXPECT_EQ(out.frames, frames) << samples;
        EXPECT_EQ(out.data.size(), std::size_t(frames) * 64) << samples;
    }
}

TEST(MelFrontEnd, TablesHoldTheStatedValues)
{
    // Lengths follow from the float counts: 320 floats are 1280 bytes, or 1708 characters; 161 ×
    // 64 = 10304 floats are 41216 bytes, or 54956 characters.
    EXPECT_EQ(MelTables::windowBase64.size(), 1708u);
    EXPECT_EQ(MelTables::filterbankBase64.size(), 54956u);
    MelFrontEnd front;
    const auto& window = front.window();
    const auto& bank = front.filterbank();
    ASSERT_EQ(window.size(), 320u);
    // Bin-major layout: entry k * 64 + j weights frequency bin k into band j, as the DFT test
    // below reads it.
    ASSERT_EQ(bank.size(), 161u * 64);
    // The window starts at zero, is 0.5 a quarter of the way in and reaches 1 around its middle
    // sample.
    EXPECT_EQ(window[0], 0.0f);
    for (int n = 158; n <= 162; ++n)
        EXPECT_EQ(window[n], 1.0f) << n;
    EXPECT_EQ(window[80], 0.5f);
    EXPECT_EQ(bank[135 * 64 + 59], 0.000843048095703125f);
    EXPECT_EQ(bank[160 * 64 + 63], 0.0f);
    for (float v : window)
        EXPECT_TRUE(isBfloat16(v));
    int nonZero = 0;
    for (float v : bank) {
        EXPECT_TRUE(isBfloat16(v));
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        nonZero += v > 0;
    }
    EXPECT_GT(nonZero, 160);
}

TEST(MelFrontEnd, TableTextDecodesAsLittleEndianFloats)
{
    EXPECT_EQ(MelTables::decodeFloats("AACAPwAAAMA="), std::vector<float>({1.0f, -2.0f}) );
    // Each text breaks the format differently: a group decoding to three bytes, a length not a
    // multiple of four, padding inside or before the data, too much padding, or a character
    // outside the alphabet.
    for (const char* bad : {"AACA", "AAC", "AA=A", "A*CAPw==", "AACAP===", "=ACAPw=="})
        EXPECT_THROW(MelTables::decodeFloats(bad), std::runtime_error) << bad;
}

TEST(MelFrontEnd, SilenceGivesTheClippedLogEverywhere)
{
    EXPECT_EQ(std::log(1e-9f), MelFrontEnd::silenceValue);
    MelFrontEnd front;
    // One second of zeros gives (16000 - 320) / 160 + 1 = 99 frames, each value at the log of the
    // 1e-9 floor.
    const auto out = front.logMel(std::vector<float>(16000, 0.0f));
    ASSERT_EQ(out.frames, 99);
    for (float v : out.data)
        ASSERT_EQ(v, MelFrontEnd::silenceValue);
}

// The band whose triangle peaks nearest to hz on the HTK scale.
int bandNearest(double hz)
{
    const auto mel = [](double f) { return 2595 * std::log10(1 + f / 700); };
    int best = 0;
    double bestDistance = 1e9;
    for (int j = 0; j < 64; ++j) {
        // Peaks are equal mel steps over 0 to mel(8000): band j peaks at (j + 1) / 65 of that
        // range, mapped back to hertz.
        const double centre = 700 * (std::pow(10, mel(8000) * (j + 1) / 65 / 2595) - 1);
        if (std::fabs(centre - hz) < bestDistance) {
            bestDistance = std::fabs(centre - hz);
            best = j;
        }
    }
    return best;
}

TEST(MelFrontEnd, SinePeaksInItsBand)
{
    MelFrontEnd front;
    for (double hz : {300.0, 1000.0, 3000.0}) {
        // 8000 samples give 49 frames; in each, the loudest band must be the one peaking nearest
        // the tone.
        const auto out = front.logMel(sine(hz, 8000));
        for (int t = 0; t < out.frames; ++t) {
            const float* row = out.data.data() + std::size_t(t) * 64;
            EXPECT_EQ(std::max_element(row, row + 64) - row, bandNearest(hz)) << hz << " Hz, frame " << t;
        }
    }
}

// Mel energies from a direct DFT in double: the power must be |X[k]|^2 of the
// plain, unscaled transform (no factor left over from a packed layout).
TEST(MelFrontEnd, PowerIsThePlainDftMagnitudeSquared)
{
    MelFrontEnd front;
    std::vector<float> x = sine(1000, 640, 0.3);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += 0.2f + 0.1f * float(std::cos(2 * std::numbers::pi * 8000 * double(i) / 16000));
    const auto out = front.logMel(x);
    ASSERT_EQ(out.frames, 3);
    for (int t = 0; t < out.frames; ++t) {
        std::vector<double> power(161);
        for (int k = 0; k <= 160; ++k) {
            // Frame t is the 320 samples from t * 160, windowed before the 320-point transform.
            std::complex<double> sum = 0;
            for (int n = 0; n < 320; ++n)
                sum += double(front.window()[n]) * double(x[t * 160 + n])
                    * std::polar(1.0, -2 * std::numbers::pi * k * n / 320);
            power[k] = std::norm(sum);
        }
        for (int j = 0; j < 64; ++j) {
            double energy = 0;
            for (int k = 0; k <= 160; ++k)
                energy += power[k] * front.filterbank()[k * 64 + j];
            // Energy is clamped to [1e-9, 1e9] before the log, matching the silence floor; the
            // tolerance allows 2e-3 plus 1e-4 of the value.
            const double expected = std::log(std::clamp(energy, 1e-9, 1e9));
            EXPECT_NEAR(out.data[t * 64 + j], expected, 2e-3 + 1e-4 * std::fabs(expected)) << t << "," << j;
        }
    }
}

} // namespace
} // namespace ostrel
