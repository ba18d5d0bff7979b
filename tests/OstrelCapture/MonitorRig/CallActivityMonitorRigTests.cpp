// The call monitor on the real sound server, under tests/Support/pulse-rig: a
// private daemon with the default sink "speakers" and the default source
// "virtual_mic". Detection is shortened to 1 s through the "detect." keys.
#include "OstrelCapture/CallActivityMonitor.hpp"
#include "OstrelCore/Capture/DetectionStats.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include "Support/PulseRig.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Each test gets a fresh PulseAudioSystem, defaults store and monitor. Events arrive from the
// monitor's side, so events is guarded by lock and only read through copies.
struct RigMonitor : ::testing::Test {
    PulseAudioSystem audio;
    InMemoryUserDefaults defaults;
    LogCapture log;
    std::mutex lock;
    std::vector<CallDetector::Event> events;
    std::unique_ptr<CallActivityMonitor> monitor;

    void SetUp() override
    {
        // Without the rig directory there is no private daemon to talk to, so the test stops here.
        ASSERT_FALSE(pulseRigDir().empty()) << "run under tests/Support/pulse-rig";
        // All four debounces are set to 1 before fromUserDefaults reads them into the tuning
        // passed to the monitor.
        for (const char* key : {"detect.startDebounce", "detect.endDebounce", "detect.releaseDebounce",
                                "detect.acquireDebounce"})
            defaults.set(key, "1");
        monitor = std::make_unique<CallActivityMonitor>(DetectionTuning::fromUserDefaults(defaults),
                                                        CallActivityMonitor::Environment{audio, defaults});
        monitor->setOnEvent([this](CallDetector::Event e) {
            std::lock_guard guard(lock);
            events.push_back(e);
        });
        monitor->start();
    }
    // Stops the monitor while the members its event callback writes to still exist.
    void TearDown() override { monitor.reset(); }

    std::vector<CallDetector::Event> seen()
    {
        std::lock_guard guard(lock);
        return events;
    }
    bool saw(CallDetector::Event e)
    {
        // Searches a copy, so the lock is released before the search.
        const auto list = seen();
        return std::find(list.begin(), list.end(), e) != list.end();
    }
};

TEST_F(RigMonitor, FakeZoomCallStartsAndEnds)
{
    {
        ChildProcess recorder({rigProgram("zoom"), "--record", "--device=virtual_mic", "--raw"});
        // The player's application.process.id property is set to the recorder's pid, so both
        // streams carry the same process id. It plays from /dev/zero.
        ChildProcess player({rigProgram("zoom"), "--playback", "--device=speakers", "--raw",
                             "--property=application.process.id=" + std::to_string(recorder.pid())},
                            "/dev/zero");
        // Leaving the enclosing block destroys both child processes; callEnded is then awaited
        // after it.
        ASSERT_TRUE(waitUntil([&] { return saw(CallDetector::Event::callStarted); }));
        EXPECT_TRUE(log.contains(R"(detect: per-process callStarted families=["us.zoom.xos"] apps=["Zoom"])"));
    }
    ASSERT_TRUE(waitUntil([&] { return saw(CallDetector::Event::callEnded); }));
    EXPECT_EQ(seen().front(), CallDetector::Event::callStarted);
    EXPECT_FALSE(log.contains("backstop prompt"));
}

TEST_F(RigMonitor, LoopbackWithoutAProcessGivesTheBackstop)
{
    const std::string moduleFile = (pulseRigDir() / "loopback.module").string();
    // pactl prints the loaded module's index, which is kept in the file for the unload below.
    ASSERT_EQ(shell("pactl load-module module-loopback source=virtual_mic sink=speakers > " + moduleFile), 0);
    const bool started = waitUntil([&] { return saw(CallDetector::Event::callStarted); });
    // Unloads before asserting, so a failed wait still removes the loopback from the shared
    // daemon.
    shell("pactl unload-module $(cat " + moduleFile + ")");
    ASSERT_TRUE(started);
    EXPECT_TRUE(log.contains("detect: device-level start with NO process-level holder (attribution blind) -> backstop prompt"));
    EXPECT_GE(DetectionStats::load(defaults).deviceOnlyUnexplained, 1);
}

TEST_F(RigMonitor, IgnoredRecorderIsAnExplainedDivergenceWithoutEvent)
{
    ChildProcess recorder({rigProgram("obs"), "--record", "--device=virtual_mic", "--raw"});
    ChildProcess player({rigProgram("obs"), "--playback", "--device=speakers", "--raw"}, "/dev/zero");
    // No event is expected here, so the test waits on the stored statistics instead of on seen().
    ASSERT_TRUE(waitUntil([&] { return DetectionStats::load(defaults).deviceOnlyExplained >= 1; }));
    const auto stats = DetectionStats::load(defaults);
    EXPECT_EQ(stats.recent.back().direction, "device-only");
    EXPECT_TRUE(stats.recent.back().explained);
    EXPECT_TRUE(seen().empty());
    EXPECT_FALSE(log.contains("backstop prompt"));
}

} // namespace
