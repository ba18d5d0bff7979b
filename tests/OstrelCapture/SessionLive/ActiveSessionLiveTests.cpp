// The capture session with the real sources and recorders under
// tests/Support/pulse-rig.
#include "OstrelCapture/Session/ActiveSession.hpp"
#include "OstrelPlatform/Media/AudioFileReader.hpp"

#include "Support/PulseRig.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace ostrel;
using namespace ostrel::test;

namespace {

double seconds(const std::filesystem::path& file)
{
    AudioFileReader reader(file);
    int64_t frames = 0;
    reader.read([&](std::span<const float* const>, size_t n) { frames += int64_t(n); });
    return double(frames) / reader.sampleRate();
}

TEST(ActiveSessionLive, PreRollThenThreeSecondsOnDiskBothTracksAlike)
{
    TempDir caches;
    TempDir sounds;
    const auto tone = (sounds / "tone.wav").string();
    ASSERT_EQ(shell("sox -q -n -r 48000 -c 2 " + tone + " synth 8 sine 440 vol 0.3"), 0);
    ChildProcess player({"paplay", "--device=speakers", tone});
    ActiveSession session("live", std::chrono::system_clock::now(), ActiveSession::preRollCapacityFor(3), caches.path(),
                          64);
    session.startCapture(std::nullopt);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    session.switchToDisk();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto tracks = session.stopAndCloseRecorders();
    ASSERT_TRUE(tracks.mic);
    ASSERT_TRUE(tracks.system);
    // The pre-roll holds what the server delivered before the switch (an idle
    // null sink may take up to its 2 s latency to start), never padding.
    const double mic = seconds(*tracks.mic), system = seconds(*tracks.system);
    EXPECT_GT(mic, 3.5);
    EXPECT_LT(mic, 6.2);
    EXPECT_NEAR(mic, system, 0.1);
    EXPECT_GT(session.systemBuffersDelivered(), 0u);
}

// A monitor that delivers only zeros (nothing plays) is no far side.
TEST(ActiveSessionLive, SilentSystemAudioIsNotCountedAsDelivered)
{
    TempDir caches;
    ActiveSession session("quiet", std::chrono::system_clock::now(), 0, caches.path(), 64);
    session.startCapture(std::nullopt);
    session.switchToDisk();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto tracks = session.stopAndCloseRecorders();
    ASSERT_TRUE(tracks.system);
    EXPECT_GT(seconds(*tracks.system), 0.5);
    EXPECT_EQ(session.systemBuffersDelivered(), 0u);
}

} // namespace
