// The audio, capture-file and pipeline commands of ostrelctl, run as a reviewer runs them.
#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include "Support/MediaFixtures.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace ostrel;
using ostrel::test::TempDir;
using ostrel::test::TempEnvironment;

namespace {

// Single-quotes a path for the command line, so a path with spaces stays one argument.
std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The seeded generator gives the same n samples in [-0.3, 0.3) on every run, so expected values
// stay stable.
std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> out(n);
    for (float& v : out)
        v = d(rng);
    return out;
}

} // namespace

TEST(MediaCommands, AudioLoadAndEchoCoupling)
{
    TempDir dir;
    // Two seconds at 16 kHz. The left channel is the right channel's noise shifted by 800 samples,
    // and 800 / 16000 = 0.05 s.
    const auto right = noise(32000, 1);
    std::vector<float> left(32000, 0.0f);
    std::copy(right.begin(), right.end() - 800, left.begin() + 800); // 50 ms later
    test::writeWavFloat(dir / "call.wav", 16000, {left, right});

    const auto stereo = test::runOstrelctl("audio load " + q(dir / "call.wav"));
    EXPECT_EQ(stereo.status, 0);
    EXPECT_NE(stereo.out.find("mic: 32000 samples, peak 0."), std::string::npos) << stereo.out;
    EXPECT_NE(stereo.out.find("system: 32000 samples, peak 0."), std::string::npos) << stereo.out;
    const auto mono = test::runOstrelctl("audio load --mono " + q(dir / "call.wav"));
    // rfind with position 0 only matches at the start, so this checks that mono output begins with
    // this line.
    EXPECT_EQ(mono.out.rfind("mono: 32000 samples, peak ", 0), 0u) << mono.out;

    const auto coupling = test::runOstrelctl("echo-coupling " + q(dir / "call.wav"));
    EXPECT_EQ(coupling.status, 0);
    // Six characters means "0." plus three digits and a newline. The delayed copy must couple
    // above 0.9.
    ASSERT_EQ(coupling.out.size(), 6u) << coupling.out; // "0.xyz\n"
    EXPECT_GT(std::stod(coupling.out), 0.9);

    // A missing input file exits 1.
    EXPECT_EQ(test::runOstrelctl("audio load " + q(dir / "missing.wav")).status, 1);
}

TEST(MediaCommands, EncodeMixdownFinalizeAndTranscribe)
{
    TempEnvironment env;
    TempDir dir;
    // The mic track is 3 s of a 300 Hz sine at 16 kHz (48000 samples). The system track is 2 s of
    // noise.
    test::writeRawFloat(dir / "mic.f32", test::sine(16000 * 3, 16000, 300, 0.2f));
    test::writeRawFloat(dir / "sys.f32", noise(16000 * 2, 2));
    const auto tracks = dir / "tracks";
    std::filesystem::create_directories(tracks);

    const auto mic = test::runOstrelctl("capture encode-track " + q(dir / "mic.f32") + " " + q(tracks / "mic.m4a") +
                                        " --rate 16000");
    EXPECT_EQ(mic.status, 0);
    // The 16000 * 3 samples written as mic.f32 come back as 48000 frames.
    EXPECT_EQ(mic.out, "48000 frames, 0 write errors\n");
    EXPECT_EQ(test::runOstrelctl("capture encode-track " + q(dir / "sys.f32") + " " + q(tracks / "system.m4a") +
                                 " --rate 16000")
                  .status,
              0);

    // "-" stands in for the system track. The mixed file then loads with a silent system channel
    // as long as the mic, 48000 samples.
    EXPECT_EQ(test::runOstrelctl("capture mixdown " + q(tracks / "mic.m4a") + " - " + q(dir / "mixed.m4a")).status, 0);
    const auto mixed = test::runOstrelctl("audio load " + q(dir / "mixed.m4a"));
    EXPECT_NE(mixed.out.find("system: 48000 samples, peak 0.0000"), std::string::npos) << mixed.out;

    // Below the minimum: nothing printed, nothing kept.
    const auto library = dir / "library";
    // With --min 30 the 3 s recording is too short.
    const auto discarded = test::runOstrelctl("capture finalize " + q(tracks / "mic.m4a") + " " +
                                              q(tracks / "system.m4a") + " " + q(library) + " --min 30");
    EXPECT_EQ(discarded.status, 0);
    EXPECT_EQ(discarded.out, "");

    // Again from fresh tracks with no minimum: the session folder is printed.
    std::filesystem::create_directories(tracks);
    // Exit statuses are not checked here; the kept finalize below fails if encoding did.
    test::runOstrelctl("capture encode-track " + q(dir / "mic.f32") + " " + q(tracks / "mic.m4a") + " --rate 16000");
    test::runOstrelctl("capture encode-track " + q(dir / "sys.f32") + " " + q(tracks / "system.m4a") + " --rate 16000");
    const auto kept = test::runOstrelctl("capture finalize " + q(tracks / "mic.m4a") + " " + q(tracks / "system.m4a") +
                                         " " + q(library) + " --min 1");
    ASSERT_EQ(kept.status, 0);
    ASSERT_FALSE(kept.out.empty());
    // Finalize prints the session folder followed by a newline, which substr drops. The stored
    // duration is 3 s, from 48000 frames at 16 kHz.
    const std::filesystem::path session = kept.out.substr(0, kept.out.size() - 1);
    EXPECT_EQ(SessionMetaFile::read(session).durationSeconds, 3);

    // With the fake engine and --diarize, the pipeline prints "ready" and writes both the text and
    // the JSON transcript.
    const auto run = test::runOstrelctl("pipeline run " + q(session) + " --language ru --engine fake --diarize");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "ready\n");
    EXPECT_TRUE(std::filesystem::exists(session / "transcript.md.txt"));
    EXPECT_TRUE(std::filesystem::exists(session / "transcript.json"));
}
