/*
 * Exercises CallActivityMonitor against a fake audio system on a manually advanced executor, so
 * virtual seconds decide when sampling happens and when events are logged. The tests cover the
 * sampling schedule, listener install and removal across start, stop, device changes and
 * destruction, and the difference between per-process and device-level detection with its stored
 * statistics. They also cover recording mode, where release and re-acquire of the microphone raise
 * end and start events and the call is attributed to one app family. The last test runs the
 * monitor on a real SerialQueue with listeners firing from another thread.
 */
#include "OstrelCapture/CallActivityMonitor.hpp"
#include "OstrelCapture/ProcessAudioActivity.hpp"
#include "OstrelCore/Capture/DetectionStats.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include "FakeAudioSystem.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

// The monitor's own pid. Processes with this pid are never counted as external holders.
constexpr int32_t self = 500;

AudioProcessInfo process(int32_t pid, std::string id, bool input, bool output) { return {pid, std::move(id), input, output}; }

// Each test builds the monitor through make or startAndRun after setting up the fake audio system,
// so tuning and processes can be changed beforehand.
struct MonitorTest : ::testing::Test {
    std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>(0s);
    ManualWallClock wall{std::chrono::system_clock::time_point(1797084000s)};
    FakeAudioSystem audio;
    InMemoryUserDefaults defaults;
    LogCapture log;
    DetectionTuning tuning;
    Events events;
    std::unique_ptr<CallActivityMonitor> monitor;

    void make()
    {
        // The same ManualExecutor is passed both as the shared queue and as a raw pointer, and the
        // wall clock stays fixed unless a test moves it.
        monitor = std::make_unique<CallActivityMonitor>(
            tuning, CallActivityMonitor::Environment{audio, defaults, queue, queue.get(), &wall, self});
        monitor->setOnEvent([this](CallDetector::Event e) {
            // Events are checked to be delivered on the monitor's queue, and each is stamped with
            // the executor's virtual seconds, so "5:callStarted" means 5 s after the queue was
            // created.
            EXPECT_TRUE(queue->isCurrent());
            std::ostringstream line;
            line << queue->seconds() << ":" << name(e);
            events.push_back(line.str());
        });
    }
    // Creates the monitor lazily, so a test that already called make keeps its own monitor.
    void startAndRun(std::chrono::nanoseconds d)
    {
        if (!monitor)
            make();
        monitor->start();
        queue->advance(d);
    }
    int linesContaining(const std::string& needle) const
    {
        const auto lines = log.lines();
        return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
    }
};

TEST_F(MonitorTest, StartSamplesAtOnceThenOnASecondGridPlusListenerSamples)
{
    make();
    monitor->start();
    // start takes one snapshot at once. A running-state change at 0.5 s adds one more, and the
    // ticks at 1, 2 and 3 bring the count to 5.
    EXPECT_EQ(audio.snapshots(), 1);
    queue->advance(500ms);
    audio.fireRunningChanged("speakers");
    queue->runUntilIdle();
    EXPECT_EQ(audio.snapshots(), 2);
    queue->advance(2500ms); // ticks at 1, 2, 3
    EXPECT_EQ(audio.snapshots(), 5);
    // The listener sample does not move the one-second grid, which stays anchored to start.
    EXPECT_EQ(queue->nextDeadline(), 4s);
}

TEST_F(MonitorTest, StartTwiceInstallsOneTimerAndOneListenerSet)
{
    make();
    monitor->start();
    monitor->start();
    // The second start adds no listeners, poll or snapshot.
    EXPECT_EQ(audio.listeners().size(), 4u); // two default-device, two running-state
    EXPECT_EQ(audio.runningListenersOn("mic"), 1);
    EXPECT_EQ(audio.runningListenersOn("speakers"), 1);
    EXPECT_EQ(queue->pending(), 1); // the poll
    EXPECT_EQ(audio.snapshots(), 1);
}

TEST_F(MonitorTest, StopWithoutStartDoesNothing)
{
    make();
    monitor->stop();
    // Nothing was installed, so stop removes nothing, not even unknown listeners.
    EXPECT_EQ(audio.removed() + audio.unknownRemovals(), 0);
    EXPECT_EQ(audio.snapshots(), 0);
}

TEST_F(MonitorTest, NothingSamplesAfterStopAndARestartWorksWithFreshListeners)
{
    startAndRun(3s);
    const auto stale = audio.listeners().begin()->second;
    monitor->stop();
    EXPECT_TRUE(audio.listeners().empty());
    EXPECT_EQ(audio.removed(), 4);
    EXPECT_EQ(audio.unknownRemovals(), 0);

    const int before = audio.snapshots();
    // Replays a callback that was queued before removal. It must neither sample nor reschedule the
    // poll.
    stale.post(stale.callback); // a callback the server posted just before removal
    queue->advance(10s);
    EXPECT_EQ(audio.snapshots(), before);
    EXPECT_EQ(queue->pending(), 0);

    // A restart installs four listeners again and samples at once. The ticks at 1 and 2 s after
    // the restart give three new snapshots.
    monitor->start();
    EXPECT_EQ(audio.listeners().size(), 4u);
    queue->advance(2s);
    EXPECT_EQ(audio.snapshots(), before + 3);
}

TEST_F(MonitorTest, DefaultDeviceChangeLeavesOneRunningListenerPerCurrentDevice)
{
    startAndRun(1s);
    const int before = audio.snapshots();
    // Only the input default changes, so the running listener moves from mic to headset while the
    // speakers keep theirs. The change also triggers one immediate snapshot.
    audio.setDefault(AudioDirection::input, "headset");
    audio.fireDefaultChanged(AudioDirection::input);
    queue->runUntilIdle();
    EXPECT_EQ(audio.runningListenersOn("mic"), 0);
    EXPECT_EQ(audio.runningListenersOn("headset"), 1);
    EXPECT_EQ(audio.runningListenersOn("speakers"), 1);
    EXPECT_EQ(audio.listeners().size(), 4u);
    EXPECT_EQ(audio.snapshots(), before + 1);

    // The new device's running state now counts.
    audio.setRunning("headset", true);
    audio.setRunning("speakers", true);
    queue->advance(6s); // window opens at the tick at 2
    EXPECT_EQ(events, (Events{"7:callStarted"})); // backstop: no process holds input
}

// A default name that is empty means there is no output device, so only three listeners remain.
// The following stop must not try to remove a listener that was never installed.
TEST_F(MonitorTest, LosingTheDefaultDeviceInstallsNoListenerForIt)
{
    startAndRun(0s);
    audio.setDefault(AudioDirection::output, "");
    audio.fireDefaultChanged(AudioDirection::output);
    queue->runUntilIdle();
    EXPECT_EQ(audio.listeners().size(), 3u);
    monitor->stop();
    EXPECT_EQ(audio.unknownRemovals(), 0);
}

TEST_F(MonitorTest, DivergenceTable)
{
    const struct {
        const char* name;
        std::vector<AudioProcessInfo> processes;
        bool devicesRunning;
        Events events;
        int64_t processOnly, explained, unexplained;
        std::string line;
    } cases[] = {
        {"per-process only", {process(100, "us.zoom.xos", true, true)}, false, {"5:callStarted"}, 1, 0, 0,
         R"(detect: per-process callStarted families=["us.zoom.xos"] apps=["Zoom"] (device: input=false output=false))"},
        {"both at the same sample: no divergence", {process(100, "us.zoom.xos", true, true)}, true,
         {"5:callStarted"}, 0, 0, 0, R"((device: input=true output=true))"},
        {"device only, explained by an ignored holder: no event",
         {process(101, "com.obsproject.obs-studio", true, true)}, true, {}, 0, 1, 0,
         "detect-shadow: device-level callStarted (per-process: input=false output=false families=[])"},
        {"device only, no holder: backstop", {}, true, {"5:callStarted"}, 0, 0, 1,
         "detect: device-level start with NO process-level holder (attribution blind) -> backstop prompt"},
        {"own process holding input is no holder", {process(self, "com.vendrix.Ostrel", true, true)}, true,
         {"5:callStarted"}, 0, 0, 1, "backstop prompt"},
    };
    // Each case destroys the old monitor, then takes a fresh queue so times restart at 0, and
    // clears stored statistics. The case-scoped LogCapture sees only that case's lines.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitor.reset();
        queue = std::make_shared<ManualExecutor>(0s);
        defaults.remove(DetectionStats::defaultsKey);
        events.clear();
        LogCapture caseLog;
        audio.setProcesses(c.processes);
        audio.setRunning("mic", c.devicesRunning);
        audio.setRunning("speakers", c.devicesRunning);
        startAndRun(10s);
        EXPECT_EQ(events, c.events);
        // Each row moves at most one divergence counter. Per-process only counts as processOnly.
        // Device-only activity with an ignored holder counts as explained and raises no event.
        // Device-only activity with no holder, or whose only holder is the monitor's own pid,
        // counts as unexplained and still raises the backstop start.
        const auto stats = DetectionStats::load(defaults);
        EXPECT_EQ(stats.processOnlyStarts, c.processOnly);
        EXPECT_EQ(stats.deviceOnlyExplained, c.explained);
        EXPECT_EQ(stats.deviceOnlyUnexplained, c.unexplained);
        EXPECT_TRUE(caseLog.contains(c.line)) << c.line;
        if (!stats.recent.empty()) {
            // The newest recent entry carries the wall-clock time, which the manual clock never
            // advances.
            EXPECT_EQ(stats.recent.back().at, wall.now());
        }
    }
}

TEST_F(MonitorTest, StatisticsContinueFromWhatWasStored)
{
    DetectionStats stored;
    stored.processOnlyStarts = 7;
    stored.save(defaults);
    audio.setProcesses({process(100, "us.zoom.xos", true, true)});
    startAndRun(6s);
    // The stored count of 7 is loaded and incremented by the start at 5, giving 8. The entry also
    // records the family.
    EXPECT_EQ(DetectionStats::load(defaults).processOnlyStarts, 8);
    EXPECT_EQ(DetectionStats::load(defaults).recent.back().families, std::vector<std::string>{"us.zoom.xos"});
}

TEST_F(MonitorTest, CallEndsWhenInputGoesQuiet)
{
    audio.setProcesses({process(100, "us.zoom.xos", true, true)});
    // The holder leaves at 7.5, so the sample at 8 is the first quiet one, and the 5 s end
    // debounce gives callEnded at 13.
    startAndRun(7500ms);
    audio.setProcesses({});
    queue->advance(10s);
    EXPECT_EQ(events, (Events{"5:callStarted", "13:callEnded"}));
    EXPECT_EQ(linesContaining("detect: per-process callEnded families=[] apps=[]"), 1);
}

TEST_F(MonitorTest, UnknownHolderIsLoggedOnce)
{
    audio.setProcesses({process(102, "org.example.softphone", true, false), process(103, "", true, false)});
    startAndRun(20s);
    EXPECT_EQ(linesContaining("detect: unknown mic holder org.example.softphone (local note for the app registry)"), 1);
    // Over 20 s of samples the unknown softphone is logged once. The holder with an empty
    // identifier has no name to note and logs nothing.
    EXPECT_EQ(linesContaining("unknown mic holder"), 1); // a pid family has no identifier to note
}

TEST_F(MonitorTest, ResetDetectorRestartsTheStartWindow)
{
    audio.setProcesses({process(100, "us.zoom.xos", true, true)});
    // Samples at 0..3 begin a window. The reset at 3.5 discards it, so the window reopens at the
    // tick at 4 and the call starts at 4 + 5 = 9.
    startAndRun(3500ms);
    monitor->resetDetector();
    queue->advance(10s);
    EXPECT_EQ(events, (Events{"9:callStarted"}));
}

TEST_F(MonitorTest, RecordingModeReleaseAtTheSixthSampleAndAttributionWithoutName)
{
    make();
    monitor->start();
    monitor->setRecording(true);
    audio.setProcesses({process(103, "org.example.softphone", true, true)});
    // Recording mode is on before the holder appears, so the sample at 0 sees nothing. The samples
    // at 1, 2 and 3 see the softphone, which attributes the call with no app name.
    queue->advance(3500ms); // recording-mode samples at 1, 2, 3
    audio.setProcesses({});
    queue->advance(10s);
    // The holder is gone from 4, and with the 5 s release debounce the sixth quiet sample at 9
    // raises callEnded. No callStarted is raised in recording mode.
    EXPECT_EQ(events, (Events{"9:callEnded"}));
    EXPECT_EQ(monitor->currentCallAttribution(), (CallActivityMonitor::Attribution{"org.example.softphone", std::nullopt}));
    EXPECT_TRUE(log.contains("capture: call attributed to org.example.softphone"));
    EXPECT_EQ(linesContaining(R"(capture: recording mode - external mic holders: ["org.example.softphone"] (self=500))"), 1);
    EXPECT_EQ(linesContaining("capture: call app released the mic -> end-of-call"), 1);
}

TEST_F(MonitorTest, RecordingModeReacquireResumes)
{
    make();
    // Recording mode is set before start, so start's immediate sample at 0 is already a
    // recording-mode sample.
    monitor->setRecording(true);
    audio.setProcesses({process(100, "us.zoom.xos", true, false)});
    monitor->start(); // the first recording-mode sample, at 0
    queue->advance(1500ms);
    audio.setProcesses({});
    queue->advance(6s); // gone at 2..7: released at 7
    audio.setProcesses({process(104, "us.zoom.xos", true, false)});
    queue->advance(3s); // back at 8: acquired at 10
    EXPECT_EQ(events, (Events{"7:callEnded", "10:callStarted"}));
    EXPECT_TRUE(log.contains(R"(capture: call app re-acquired the mic (["us.zoom.xos"]) -> resume)"));
}

TEST_F(MonitorTest, AttributionPrefersAKnownCandidateAndIsSetOnce)
{
    make();
    monitor->setRecording(true);
    EXPECT_FALSE(monitor->externalCallOutputActive());
    audio.setProcesses({process(110, "", true, false), process(111, "com.superduper.superwhisper", true, false),
                        process(112, "org.example.softphone", true, false),
                        process(113, "com.apple.avconferenced", true, false),
                        process(114, "us.zoom.xos", true, false)});
    monitor->start();
    // com.apple.avconferenced is reported under the com.apple.FaceTime family and is chosen over
    // the unknown softphone and a pid-only holder. The holders line shows pid-only entries as
    // "pid:N" and leaves out com.superduper.superwhisper.
    const CallActivityMonitor::Attribution facetime{"com.apple.FaceTime", "FaceTime"};
    EXPECT_EQ(monitor->currentCallAttribution(), facetime);
    EXPECT_TRUE(log.contains("capture: call attributed to com.apple.FaceTime (FaceTime)"));
    EXPECT_TRUE(log.contains(R"(external mic holders: ["pid:110", "org.example.softphone", "com.apple.FaceTime", "us.zoom.xos"] (self=500))"));

    // Once set, the attribution stays even when a different known family is the only holder.
    audio.setProcesses({process(114, "us.zoom.xos", true, false)});
    queue->advance(2s);
    EXPECT_EQ(monitor->currentCallAttribution(), facetime);

    // Output of the attributed family (any of its processes, not our own) counts.
    audio.setProcesses({process(self, "com.apple.FaceTime", false, true), process(115, "us.zoom.xos", false, true)});
    // Neither the monitor's own process nor another family's output counts as call output. Only a
    // non-self process of the attributed family does.
    EXPECT_FALSE(monitor->externalCallOutputActive());
    audio.setProcesses({process(116, "com.apple.avconferenced", false, true)});
    EXPECT_TRUE(monitor->externalCallOutputActive());

    monitor->setRecording(false);
    EXPECT_EQ(monitor->currentCallAttribution(), facetime); // kept while finalising
    // Entering recording mode again clears the attribution and the output flag, so the next sample
    // can attribute Zoom.
    monitor->setRecording(true);
    EXPECT_FALSE(monitor->currentCallAttribution());
    EXPECT_FALSE(monitor->externalCallOutputActive());
    audio.setProcesses({process(114, "us.zoom.xos", true, false)});
    queue->advance(1s);
    EXPECT_EQ(monitor->currentCallAttribution(), (CallActivityMonitor::Attribution{"us.zoom.xos", "Zoom"}));
}

TEST_F(MonitorTest, NoCandidateLeavesAttributionEmptyUntilOneAppears)
{
    make();
    monitor->setRecording(true);
    // Neither a pid-only holder nor com.loom.desktop becomes the attributed app, so the
    // attribution stays empty until the softphone holds the mic.
    audio.setProcesses({process(110, "", true, false), process(111, "com.loom.desktop", true, false)});
    startAndRun(3s);
    EXPECT_FALSE(monitor->currentCallAttribution());
    audio.setProcesses({process(112, "org.example.softphone", true, false)});
    queue->advance(1s);
    EXPECT_EQ(monitor->currentCallAttribution()->appId, "org.example.softphone");
}

TEST_F(MonitorTest, DestroyingTheMonitorRemovesItsListeners)
{
    startAndRun(2s);
    const auto stale = audio.listeners().begin()->second;
    monitor.reset();
    EXPECT_TRUE(audio.listeners().empty());
    // A callback queued before destruction must run harmlessly and must leave no poll pending.
    stale.post(stale.callback);
    EXPECT_NO_FATAL_FAILURE(queue->advance(5s));
    EXPECT_EQ(queue->pending(), 0);
}

TEST(ProcessAudioActivity, ExternalInputHoldersLeaveOutOwnAndInvalidPidsAndPlayers)
{
    FakeAudioSystem audio;
    audio.setProcesses({process(self, "com.vendrix.Ostrel", true, false), process(0, "x", true, false),
                        process(-2, "y", true, false), process(7, "com.spotify.client", false, true),
                        process(8, "", true, false), process(9, "com.loom.desktop", true, true)});
    // The own pid, pid 0, negative pids and output-only processes are excluded. Holders with an
    // empty identifier are kept, and so is Loom, though Loom is never attributed.
    EXPECT_EQ(ProcessAudioActivity::externalInputHolders(audio, self), (std::vector<int32_t>{8, 9}));
    EXPECT_TRUE(ProcessAudioActivity::anyExternalProcessHoldsInput(audio, self));
    audio.setProcesses({process(self, "com.vendrix.Ostrel", true, true)});
    EXPECT_FALSE(ProcessAudioActivity::anyExternalProcessHoldsInput(audio, self));
}

// On a real serial queue: synchronous calls from the queue itself (here from
// the event handler) run inline; listeners firing from another thread while
// the poll runs are serialised by the queue.
TEST(CallActivityMonitorThreads, SyncCallsFromItsOwnQueueAndConcurrentListeners)
{
    FakeAudioSystem audio;
    InMemoryUserDefaults defaults;
    auto queue = std::make_shared<SerialQueue>("com.vendrix.ostrel.callmonitor");
    DetectionTuning tuning;
    // Zero start debounce and zero output overlap let the very first sample, taken by start, raise
    // callStarted.
    tuning.startDebounce = 0;
    tuning.outputOverlap = 0;
    // No manual executor or wall clock is supplied here, only the serial queue.
    CallActivityMonitor monitor(tuning, {audio, defaults, queue, nullptr, nullptr, self});
    std::promise<bool> answered;
    std::atomic<int> calls{0};
    monitor.setOnEvent([&](CallDetector::Event e) {
        // The counter makes sure the promise is set only once. The handler queries the monitor
        // from inside the queue, and outside recording mode both queries report nothing.
        if (e == CallDetector::Event::callStarted && calls++ == 0)
            answered.set_value(!monitor.currentCallAttribution() && !monitor.externalCallOutputActive());
    });
    audio.setProcesses({process(100, "us.zoom.xos", true, false)});
    monitor.start();
    EXPECT_TRUE(answered.get_future().get());

    std::thread noisy([&] {
        for (int i = 0; i < 200; ++i) {
            audio.fireRunningChanged("speakers");
            audio.fireDefaultChanged(AudioDirection::output);
        }
    });
    // These calls from the test thread race with listener callbacks fired on the noisy thread.
    // Both are serialised through the monitor's queue.
    for (int i = 0; i < 50; ++i) {
        monitor.setRecording(i % 2 == 0);
        monitor.resetDetector();
        monitor.currentCallAttribution();
    }
    noisy.join();
    // stop is issued through the queue itself, after which every listener must be removed.
    queue->sync([&] { monitor.stop(); });
    EXPECT_TRUE(audio.listeners().empty());
}

} // namespace
