#include "OstrelAEC/EchoCouplingGate.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace ostrel;

namespace {

std::vector<float> noise(size_t n, unsigned seed, float amplitude = 0.3f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(n);
    for (float& v : out)
        v = dist(rng);
    return out;
}

// REFERENCE shifted later by SHIFT samples (negative: earlier), zero-filled.
std::vector<float> shifted(const std::vector<float>& reference, long shift)
{
    std::vector<float> out(reference.size(), 0.0f);
    for (long i = 0; i < long(reference.size()); ++i) {
        const long from = i - shift;
        if (from >= 0 && from < long(reference.size()))
            out[size_t(i)] = reference[size_t(from)];
    }
    return out;
}

} // namespace

TEST(EchoCouplingGate, CorrelationCases)
{
    const auto reference = noise(16000 * 3, 1);
    struct Case {
        const char* name;
        std::vector<float> near;
        float low, high;
    } cases[] = {
        {"identical", reference, 0.999f, 1.001f},
        {"mic 100 ms later", shifted(reference, 1600), 0.9f, 1.001f},
        {"mic 100 ms earlier", shifted(reference, -1600), 0.0f, 0.1f},
        {"independent noise", noise(reference.size(), 2), 0.0f, 0.1f},
        {"constant near", std::vector<float>(reference.size(), 0.25f), 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const float value = EchoCouplingGate::peakCorrelation(c.near, reference, 16000, 250, 60);
        EXPECT_GE(value, c.low) << c.name;
        EXPECT_LE(value, c.high) << c.name;
    }
}

TEST(EchoCouplingGate, DegenerateInputGivesZero)
{
    const auto signal = noise(32000, 3);
    const std::vector<float> silent(32000, 0.0f);
    EXPECT_EQ(EchoCouplingGate::peakCorrelation(signal, silent, 16000), 0.0f);
    EXPECT_EQ(EchoCouplingGate::peakCorrelation(signal, signal, 0), 0.0f);
    EXPECT_EQ(EchoCouplingGate::peakCorrelation(signal, signal, -5), 0.0f);
    EXPECT_EQ(EchoCouplingGate::peakCorrelation(std::vector<float>{0.5f}, signal, 16000), 0.0f);
    // Seven samples decimate by 4 to one value: too short.
    const std::vector<float> seven(7, 0.1f);
    EXPECT_EQ(EchoCouplingGate::peakCorrelation(seven, seven, 16000), 0.0f);
}

TEST(EchoCouplingGate, LowRateIsNotDecimated)
{
    // At 3 999 Hz nothing is averaged, so a one-sample delay stays visible
    // at full strength; a decimating path would blur it.
    auto reference = noise(3999 * 4, 4);
    EXPECT_NEAR(EchoCouplingGate::peakCorrelation(shifted(reference, 1), reference, 3999, 250, 60), 1.0f, 1e-3f);
}

TEST(EchoCouplingGate, WindowSecondsBelowOneActsAsOne)
{
    const auto reference = noise(16000 * 5, 5);
    const auto near = shifted(reference, 400);
    const float one = EchoCouplingGate::peakCorrelation(near, reference, 16000, 250, 1);
    EXPECT_EQ(EchoCouplingGate::peakCorrelation(near, reference, 16000, 250, 0), one);
    EXPECT_EQ(EchoCouplingGate::peakCorrelation(near, reference, 16000, 250, -3), one);
}

TEST(EchoCouplingGate, LoudestWindowStartsOnAQuarterStep)
{
    // 200 s at 4 kHz after decimation, a 60 s window (step 15 s): quiet
    // everywhere but a loud stretch from 100 s to 160 s. The window at 105 s
    // holds 55 s of it, the one at 90 s only 50 s.
    const size_t rate = 4000, length = 60 * rate;
    std::vector<float> reference(200 * rate, 0.01f);
    for (size_t i = 100 * rate; i < 160 * rate; ++i)
        reference[i] = 0.5f;
    EXPECT_EQ(EchoCouplingGate::loudestWindowStart(reference, length), 105 * rate);

    // Equal energies keep the earlier start (0.5 squares and sums exactly);
    // a window covering it all starts at 0.
    const std::vector<float> flat(200 * rate, 0.5f);
    EXPECT_EQ(EchoCouplingGate::loudestWindowStart(flat, length), 0u);
    EXPECT_EQ(EchoCouplingGate::loudestWindowStart(flat, flat.size()), 0u);
}

TEST(EchoCouplingGate, LongInputMeasuresTheLoudestWindow)
{
    // Ten minutes at 16 kHz: the far end talks only from 300 s to 360 s, and
    // only there does the microphone carry its echo. A window at the start
    // would see silence and report 0.
    const size_t rate = 16000;
    std::vector<float> reference(600 * rate, 0.0f);
    const auto talk = noise(60 * rate, 6);
    std::copy(talk.begin(), talk.end(), reference.begin() + 300 * rate);
    auto near = shifted(reference, 800);
    const auto room = noise(near.size(), 7, 0.05f);
    for (size_t i = 0; i < near.size(); ++i)
        near[i] += room[i];
    EXPECT_GT(EchoCouplingGate::peakCorrelation(near, reference, 16000), 0.9f);
}

TEST(EchoCouplingGate, HasEchoAtExactlyTheThreshold)
{
    const auto reference = noise(32000, 8);
    const float peak = EchoCouplingGate::peakCorrelation(reference, reference, 16000);
    EXPECT_TRUE(EchoCouplingGate::hasEcho(reference, reference, 16000, peak));
    EXPECT_FALSE(EchoCouplingGate::hasEcho(reference, reference, 16000, std::nextafter(peak, 2.0f)));
    EXPECT_TRUE(EchoCouplingGate::hasEcho(reference, reference, 16000));
    EXPECT_FALSE(EchoCouplingGate::hasEcho(noise(32000, 9), reference, 16000));
}
