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

TEST(ActiveSessionLive, ThreeSecondsOfPreRollThenThreeOnDisk)
{
    TempDir caches;
    ActiveSession session("live", std::chrono::system_clock::now(), ActiveSession::preRollCapacityFor(3), caches.path(),
                          64);
    session.startCapture(std::nullopt);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    session.switchToDisk();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto tracks = session.stopAndCloseRecorders();
    ASSERT_TRUE(tracks.mic);
    ASSERT_TRUE(tracks.system);
    // The first blocks arrive one delivery late, so the ring may hold a little
    // less than its 3 s.
    EXPECT_NEAR(seconds(*tracks.mic), 6.0, 0.4);
    EXPECT_NEAR(seconds(*tracks.system), 6.0, 0.4);
    EXPECT_GT(session.systemBuffersDelivered(), 0u);
}

} // namespace
