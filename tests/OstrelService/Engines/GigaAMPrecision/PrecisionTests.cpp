// The Russian engine's full-size networks (random weights, 16 conformer layers
// of width 768) in each reduced precision against float32 on one minute of
// audio: the encoder's output stays within a relative tolerance, and greedy
// decoding emits the same tokens on at least 99 % of the encoder frames. The
// joint's blank is raised only a little, so that tokens are emitted at all.
#include "OstrelPlatform/ML/CompiledModelCache.hpp"
#include "OstrelPlatform/ML/ComputePrecision.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMDecoder.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMModels.hpp"
#include "OstrelSignal/MelFrontEnd.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <random>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ml::ComputePrecision;

constexpr int windowSamples = 480000;

// The pack takes about 0.5 GB, and each precision's compiled form up to as
// much again: made by the one test that uses it and removed with it.
void makeFullSizePack(const fs::path& dir)
{
    const std::string command = "/usr/bin/python3 '" OSTREL_SOURCE_DIR "/scripts/ml/make_test_models.py' gigaam '"
        + dir.string() + "' --kind random --layers 16 --dim 768 --blank-bias 0.55";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("model generation failed");
}

// One minute of a voice-like signal: a gliding pitch with harmonics in
// syllable-long bursts, pauses, and a little noise.
std::vector<float> oneMinute()
{
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::uniform_real_distribution<double> pitch(90, 260), length(0.12, 0.4);
    std::vector<float> audio(2 * windowSamples);
    std::size_t at = 0;
    while (at < audio.size()) {
        const double f0 = pitch(random), seconds = length(random);
        const auto n = std::min(audio.size() - at, std::size_t(seconds * 16000));
        const bool pause = random() % 5 == 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) / 16000, envelope = std::sin(std::numbers::pi * double(i) / double(n));
            double v = 0;
            for (int h = 1; h <= 6; ++h)
                v += std::sin(2 * std::numbers::pi * h * f0 * (1 + 0.1 * t) * t) / h;
            audio[at + i] = (pause ? 0.0f : float(0.15 * envelope * v)) + noise(random);
        }
        at += n;
    }
    return audio;
}

struct Decoded {
    std::vector<std::vector<float>> encoded; // per window, frames x 768
    std::map<int, std::vector<int>> tokens; // encoder frame (in the minute) -> tokens emitted there
    int frames = 0;
};

Decoded runIn(const fs::path& pack, ComputePrecision precision, const std::vector<float>& audio)
{
    const auto cache = pack / ("compiled-" + std::string(ml::Precision::name(precision)));
    auto networks = std::make_shared<GigaAMModels::Networks>();
    networks->encoder = ml::CompiledModelCache::loadCompiled(pack / GigaAMModels::encoderPackage, cache, precision);
    networks->decoderStep = ml::CompiledModelCache::loadCompiled(pack / GigaAMModels::decoderPackage, cache, precision);
    networks->joint = ml::CompiledModelCache::loadCompiled(pack / GigaAMModels::jointPackage, cache, precision);
    // Loaded now: on disk it would only add to the peak other tests share.
    fs::remove_all(cache);
    EXPECT_EQ(networks->precisionText(), ml::Precision::name(precision));
    GigaAMModels models(networks);
    MelFrontEnd mel;
    Decoded run;
    for (int w = 0; w < 2; ++w) {
        const std::span<const float> window(audio.data() + std::size_t(w) * windowSamples, windowSamples);
        const auto features = mel.logMel(window);
        auto encoded = models.encode(features.data, GigaAMModels::featureFrames);
        const double offset = 30.0 * w;
        for (const auto& e : GigaAMDecoder::decode(models, encoded.values, encoded.encLen, offset))
            run.tokens[run.frames + int(std::lround((e.time - offset) / GigaAMDecoder::frameSeconds))].push_back(
                e.tokenId);
        run.frames += encoded.encLen;
        run.encoded.push_back(std::move(encoded.values));
    }
    return run;
}

TEST(GigaAMPrecision, ReducedPrecisionsFollowFloat32)
{
    // Other tests run beside this one; a small team of threads waits less for
    // its members when the cores are oversubscribed.
    ml::MLRuntime::configureThreads(2);
    const test::TempDir pack;
    makeFullSizePack(pack.path());
    const auto audio = oneMinute();
    const Decoded reference = runIn(pack.path(), ComputePrecision::float32, audio);
    ASSERT_EQ(reference.frames, 1500);
    ASSERT_FALSE(reference.tokens.empty()); // the comparison below is about something

    // Relative root-mean-square difference of the encoder output: bfloat16
    // keeps 8 significant bits (0.4 % per rounding), int8 weights about 7.
    for (const auto& [precision, tolerance] :
        {std::pair{ComputePrecision::bfloat16, 0.05}, std::pair{ComputePrecision::int8, 0.08}}) {
        SCOPED_TRACE(std::string(ml::Precision::name(precision)));
        const Decoded run = runIn(pack.path(), precision, audio);
        ASSERT_EQ(run.frames, reference.frames);
        double error = 0, size = 0;
        for (std::size_t w = 0; w < run.encoded.size(); ++w)
            for (std::size_t i = 0; i < run.encoded[w].size(); ++i) {
                error += std::pow(double(run.encoded[w][i]) - reference.encoded[w][i], 2);
                size += std::pow(double(reference.encoded[w][i]), 2);
            }
        const double relative = std::sqrt(error / size);
        EXPECT_LE(relative, tolerance);

        int same = 0;
        for (int frame = 0; frame < reference.frames; ++frame) {
            const auto a = reference.tokens.find(frame), b = run.tokens.find(frame);
            const bool aEmpty = a == reference.tokens.end(), bEmpty = b == run.tokens.end();
            same += (aEmpty && bEmpty) || (!aEmpty && !bEmpty && a->second == b->second);
        }
        EXPECT_GE(same, int(std::ceil(0.99 * reference.frames)));
        std::printf("%s: encoder relative difference %.4f, same tokens on %d of %d frames (%zu with tokens)\n",
            std::string(ml::Precision::name(precision)).c_str(), relative, same, reference.frames,
            reference.tokens.size());
    }
}

} // namespace
} // namespace ostrel
