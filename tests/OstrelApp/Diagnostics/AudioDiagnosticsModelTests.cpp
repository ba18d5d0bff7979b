/*
 * Tests AudioDiagnosticsModel through its seams: each callback reads or counts a fixture field.
 * The fixture drives the model over two ManualExecutors, so work happens only on step(). A refresh
 * takes a snapshot on the worker and applies it on main. The tests check verdicts and detector
 * edges, holder naming, order and tags, model rows, the divergence report, the one-at-a-time
 * system-audio test, and that results are dropped once the model is gone. Two tests use
 * SerialQueue threads to show that a blocking seam never blocks main. ProcessNames::comm and the
 * window's string keys are tested directly.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Diagnostics/AudioDiagnosticsModel.hpp"
#include "OstrelApp/Diagnostics/ProcessNames.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <unistd.h>

namespace ostrel {
namespace {

// The pid handed to the model as its own. Holders with it are listed but never counted as active.
constexpr int32_t self = 500;

// The arguments run pid, input, output, id, but the aggregate's field order is pid, id, input,
// output.
AudioProcessInfo proc(int32_t pid, bool input, bool output, std::string id = {})
{
    return {pid, std::move(id), input, output};
}

// The window's logic over manual executors: nothing runs until step() says so.
class DiagnosticsFixture : public ::testing::Test {
protected:
    // Every test starts with a model. makeModel can be called again to rebuild it over the same
    // fields.
    DiagnosticsFixture() { makeModel(); }

    void makeModel()
    {
        AudioDiagnosticsSeams seams;
        // Each seam captures `this`, so a field changed after construction is seen by the next
        // call.
        seams.snapshot = [this] {
            ++snapshots;
            return processes;
        };
        // A pid missing from `names` gives nullopt, as a process whose name cannot be read would.
        seams.processName = [this](int32_t pid) -> std::optional<std::string> {
            const auto found = names.find(pid);
            return found == names.end() ? std::nullopt : std::optional(found->second);
        };
        seams.micStatus = [this] { return mic; };
        seams.testSystemAudio = [this]() -> std::optional<std::string> {
            ++tests;
            return tapFailure;
        };
        seams.activate = [this] { ++activations; };
        seams.copyText = [this](const std::string& text) { copied = text; };
        seams.defaults = &defaults;
        seams.modelsRoot = models.path();
        seams.selfPID = self;
        // The snapshot and system-audio executors are the same worker here, so one step() drains
        // both.
        model = std::make_unique<AudioDiagnosticsModel>(main, worker, worker, std::move(seams));
    }

    const AudioDiagnosticsState& state() const { return model->state.get(); }

    // One refresh end to end: snapshot on the worker, applied on main.
    void sample(std::vector<AudioProcessInfo> list)
    {
        processes = std::move(list);
        model->refresh();
        step();
    }
    void step()
    {
        // Loops until a full pass runs nothing, because worker tasks post to main and main may
        // post again. A single pass of each could leave hops pending.
        while (worker.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }

    ManualExecutor main;
    ManualExecutor worker;
    InMemoryUserDefaults defaults;
    test::TempDir models;
    std::vector<AudioProcessInfo> processes;
    std::map<int32_t, std::string> names;
    int mic = MicStatus::authorized;
    // nullopt reports success; a string reports failure with that text.
    std::optional<std::string> tapFailure;
    int snapshots = 0;
    int tests = 0;
    int activations = 0;
    std::string copied;
    std::unique_ptr<AudioDiagnosticsModel> model;
};

// One external process holding the microphone, with an app id.
const std::vector<AudioProcessInfo> zoomOnMic{proc(900, true, false, "us.zoom.xos")};
const std::vector<AudioProcessInfo> quiet{};

TEST_F(DiagnosticsFixture, HolderPresentAtOpeningSeedsTheDetectorThenEndsWithTheSixthQuietSample)
{
    // A holder already present at the first sample seeds the detector without an edge. The verdict
    // is active, but the detector stays idle.
    sample(zoomOnMic);
    EXPECT_EQ(state().elapsed, 1);
    EXPECT_EQ(state().verdictKey(), "diag.verdict.active");
    EXPECT_EQ(state().detectorKey(), "diag.detector.idle");
    EXPECT_EQ(state().lastEdge, std::nullopt);
    for (int i = 0; i < 5; ++i) {
        sample(quiet);
        EXPECT_EQ(state().verdictKey(), "diag.verdict.inactive");
        EXPECT_EQ(state().lastEdge, std::nullopt) << "quiet sample " << i + 1;
    }
    // The sixth quiet sample ends the call. Its count is elapsed: 1 + 6 = 7.
    sample(quiet);
    EXPECT_EQ(state().lastEdge, (DiagnosticsEdge{"diag.edge.ended", 7}));
    EXPECT_EQ(state().detectorKey(), "diag.detector.idle");
}

TEST_F(DiagnosticsFixture, HolderAppearingResumesWithTheThirdConsecutiveSampleAndItsCount)
{
    // The edge needs three consecutive holder samples after a quiet one. The third of them is
    // sample 4, which gives resume at 4.
    sample(quiet);
    sample(zoomOnMic);
    sample(zoomOnMic);
    EXPECT_EQ(state().lastEdge, std::nullopt);
    EXPECT_FALSE(state().callActive);
    sample(zoomOnMic);
    EXPECT_EQ(state().lastEdge, (DiagnosticsEdge{"diag.edge.resume", 4}));
    EXPECT_EQ(state().detectorKey(), "diag.detector.inCall");
}

TEST_F(DiagnosticsFixture, AGapOfFewerThanSixSamplesAfterAnAcquireGivesNoEdge)
{
    // After the call is acquired at sample 4, five quiet samples, then one holder sample resets
    // the gap, so the final quiet sample ends nothing and the edge stays resume 4.
    sample(quiet);
    for (int i = 0; i < 3; ++i)
        sample(zoomOnMic);
    ASSERT_TRUE(state().callActive);
    for (int i = 0; i < 5; ++i)
        sample(quiet);
    sample(zoomOnMic);
    sample(quiet);
    EXPECT_TRUE(state().callActive);
    EXPECT_EQ(state().lastEdge, (DiagnosticsEdge{"diag.edge.resume", 4}));
}

TEST_F(DiagnosticsFixture, OwnAndOutputOnlyProcessesAreListedButNotCounted)
{
    sample(quiet);
    // Our own process holds input and the other holds only output. Neither counts, so three
    // samples give no edge.
    for (int i = 0; i < 3; ++i)
        sample({proc(self, true, false, "com.vendrix.Ostrel"), proc(42, false, true, "org.mozilla.firefox")});
    EXPECT_EQ(state().verdictKey(), "diag.verdict.inactive");
    EXPECT_TRUE(state().externalHolders().empty());
    EXPECT_EQ(state().lastEdge, std::nullopt);
    ASSERT_EQ(state().holders.size(), 2u);
    const auto& own = state().holders[0];
    EXPECT_EQ(own.name.kind, HolderName::Kind::selfApp);
    // Our own holder carries the mic tag followed by the self tag, and the output-only holder
    // carries only the audio tag.
    EXPECT_EQ(own.tags(), (std::vector<std::string_view>{"diag.tag.mic", "diag.tag.ostrel"}));
    EXPECT_EQ(state().holders[1].tags(), std::vector<std::string_view>{"diag.tag.audio"});
}

TEST_F(DiagnosticsFixture, BothTagsWithTheMicrophoneFirst)
{
    sample({proc(7, true, true, "us.zoom.xos")});
    ASSERT_EQ(state().holders.size(), 1u);
    EXPECT_EQ(state().holders[0].tags(), (std::vector<std::string_view>{"diag.tag.mic", "diag.tag.audio"}));
    EXPECT_EQ(state().verdictKey(), "diag.verdict.active");
}

TEST_F(DiagnosticsFixture, InputFirstThenAscendingPid)
{
    // Input holders come first by ascending pid (3, 12, 40, where 40 also has output), then
    // output-only holders (5, 30).
    sample({proc(30, false, true), proc(12, true, false), proc(5, false, true), proc(40, true, true), proc(3, true, false)});
    std::vector<int32_t> order;
    for (const auto& holder : state().holders)
        order.push_back(holder.process.pid);
    EXPECT_EQ(order, (std::vector<int32_t>{3, 12, 40, 5, 30}));
}

TEST(DiagnosticsNames, ChainFirstMatchWins)
{
    struct Case {
        AudioProcessInfo process;
        std::optional<std::string> processName;
        HolderName expected;
    };
    // The chain in order: our pid gives selfApp with empty text. A non-empty name gives
    // processName. A missing or empty name falls back to the app id. With no name and no id, the
    // result is pidLabel.
    const std::vector<Case> cases = {
        {proc(self, true, false, "com.vendrix.Ostrel"), "Ostrel", {HolderName::Kind::selfApp, ""}},
        {proc(9, true, false, "us.zoom.xos"), "zoom", {HolderName::Kind::processName, "zoom"}},
        {proc(9, true, false, "us.zoom.xos"), std::nullopt, {HolderName::Kind::identifier, "us.zoom.xos"}},
        {proc(9, true, false, "us.zoom.xos"), "", {HolderName::Kind::identifier, "us.zoom.xos"}},
        {proc(9, false, true, ""), std::nullopt, {HolderName::Kind::pidLabel, ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holderName(c.process, self, c.processName), c.expected) << c.process.pid << " " << c.process.appId;
}

TEST_F(DiagnosticsFixture, NamesAreLookedUpBesideTheSnapshotAndNotForOurOwnProcess)
{
    // The entry for our own pid must be ignored, since selfApp takes precedence.
    names = {{9, "zoom"}, {self, "must not be used"}};
    sample({proc(9, true, false, "us.zoom.xos"), proc(self, true, false), proc(11, false, true)});
    ASSERT_EQ(state().holders.size(), 3u);
    EXPECT_EQ(state().holders[0].name, (HolderName{HolderName::Kind::processName, "zoom"}));
    EXPECT_EQ(state().holders[1].name.kind, HolderName::Kind::selfApp);
    EXPECT_EQ(state().holders[2].name.kind, HolderName::Kind::pidLabel);
}

TEST(DiagnosticsMicStatus, TextKeys)
{
    // Values outside the four known statuses, such as 4 and -1, map to the unknown key.
    const std::vector<std::pair<int, std::string_view>> table = {
        {MicStatus::notDetermined, "diag.mic.notRequested"}, {MicStatus::restricted, "diag.mic.restricted"},
        {MicStatus::denied, "diag.mic.denied"},              {MicStatus::authorized, "diag.mic.granted"},
        {4, "diag.mic.unknown"},                             {-1, "diag.mic.unknown"},
    };
    for (const auto& [status, key] : table)
        EXPECT_EQ(MicStatus::textKey(status), key) << status;
}

TEST_F(DiagnosticsFixture, EachRefreshReadsTheMicrophoneStatusAndRequestMicReadsItAgain)
{
    mic = MicStatus::notDetermined;
    sample(quiet);
    EXPECT_EQ(state().micStatus, MicStatus::notDetermined);
    mic = MicStatus::authorized;
    // requestMic posts a main-thread task. The activation and the re-read happen only when step()
    // runs it.
    model->requestMic();
    EXPECT_EQ(activations, 0) << "a main-thread task, not inline";
    step();
    EXPECT_EQ(state().micStatus, MicStatus::authorized);
    EXPECT_EQ(activations, 1);
}

// Writes each marker of the pack with `bytes` bytes (0: empty files).
void installPack(const std::filesystem::path& root, const ModelSpec& spec, size_t bytes)
{
    for (const auto& marker : spec.markers)
        test::writeFile(root / spec.dirName / marker, std::string(bytes, 'x'));
}

TEST_F(DiagnosticsFixture, ModelsAreAlwaysThreeRowsInOrder)
{
    // With nothing installed, all three rows read not-installed with no byte count.
    model->refreshModels();
    const std::vector<DiagnosticsModelRow> none = {
        {"Whisper Tarvik Turbo v3", "settings.model.notInstalled", std::nullopt},
        {"GigaAM v3", "settings.model.notInstalled", std::nullopt},
        {"settings.model.ner", "settings.model.notInstalled", std::nullopt},
    };
    EXPECT_EQ(state().modelRows, none);

    // A pack with 10000 bytes per marker shows "size" with its on-disk total. The auxiliary pack
    // with empty markers reads installed with no size.
    installPack(models.path(), ModelCatalog::spec(EngineKind::gigaam), 10000);
    installPack(models.path(), ModelCatalog::spec(AuxModel::ruNER), 0);
    model->refreshModels();
    ASSERT_EQ(state().modelRows.size(), 3u);
    EXPECT_EQ(state().modelRows[0], none[0]);
    const auto& gigaam = state().modelRows[1];
    EXPECT_EQ(gigaam.status, "size");
    EXPECT_EQ(gigaam.bytes, ModelCatalog::onDiskBytes(EngineKind::gigaam, models.path()));
    EXPECT_GT(gigaam.bytes.value_or(0), 0);
    EXPECT_EQ(state().modelRows[2], (DiagnosticsModelRow{"settings.model.ner", "diag.models.installed", std::nullopt}));
}

TEST_F(DiagnosticsFixture, ModelRowsChangeAtAppearanceOnlyNotWithTicks)
{
    model->appear();
    step();
    // Installed after appear(): the three ticks that follow must not re-read the models.
    installPack(models.path(), ModelCatalog::spec(EngineKind::whisper), 0);
    main.advanceSeconds(3);
    step();
    EXPECT_EQ(state().modelRows[0].status, "settings.model.notInstalled");
    model->disappear();
    // appear() re-reads the models synchronously, with no step() needed.
    model->appear();
    EXPECT_EQ(state().modelRows[0].status, "diag.models.installed");
}

TEST_F(DiagnosticsFixture, StatisticsSummaryAndReportEmptyAndFilled)
{
    // With no recorded events, the summary is all zeros and the report is the header line plus the
    // summary.
    sample(quiet);
    EXPECT_EQ(state().stats.summary(), "process-only: 0, device-only explained: 0, unexplained (backstop): 0");
    model->copyReport();
    EXPECT_EQ(copied, "Ostrel detection divergences - process-only: 0, device-only explained: 0, unexplained (backstop): 0");

    DetectionStats stats;
    // A fixed time point makes the report's UTC timestamps deterministic. The three events are 60
    // s apart, one of each summary kind.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    stats.record({"process-only", false, {"zoom"}, at});
    stats.record({"device-only", true, {"zoom", "teams"}, at + std::chrono::seconds(60)});
    stats.record({"device-only", false, {}, at + std::chrono::seconds(120)});
    // The stats live in defaults, and the model picks them up on its next state change.
    stats.save(defaults);
    sample(quiet); // the next change of the state reads them
    EXPECT_EQ(state().stats.summary(), "process-only: 1, device-only explained: 1, unexplained (backstop): 1");
    model->copyReport();
    EXPECT_EQ(copied, "Ostrel detection divergences - process-only: 1, device-only explained: 1, unexplained (backstop): 1\n"
                      "2027-01-15T08:00:00Z process-only families=zoom\n"
                      "2027-01-15T08:01:00Z device-only (explained) families=zoom,teams\n"
                      "2027-01-15T08:02:00Z device-only (UNEXPLAINED) families=");
}

TEST_F(DiagnosticsFixture, TestButtonStateClearsThePreviousResultAndRunsOneAtATime)
{
    tapFailure = "Connecting the system-audio capture to the default sink failed (6)";
    // The testing flag is set at once. The result and the single activation arrive on step().
    model->testSystemAudio();
    EXPECT_TRUE(state().systemAudioTesting);
    step();
    EXPECT_FALSE(state().systemAudioTesting);
    EXPECT_EQ(state().systemAudioResult, (SystemAudioResult{false, *tapFailure}));
    EXPECT_EQ(activations, 1);

    tapFailure.reset();
    // Starting a new test clears the previous result before it runs.
    model->testSystemAudio();
    EXPECT_TRUE(state().systemAudioTesting);
    EXPECT_EQ(state().systemAudioResult, std::nullopt);
    // A call while a test is running is ignored, so the seam runs twice in total, not three times.
    model->testSystemAudio(); // the button is disabled: nothing more
    step();
    EXPECT_EQ(tests, 2);
    EXPECT_EQ(state().systemAudioResult, (SystemAudioResult{true, ""}));
}

TEST_F(DiagnosticsFixture, ATestThatThrowsReportsItsText)
{
    // Only this seam is set. The exception's text becomes the failure message.
    AudioDiagnosticsSeams seams;
    seams.testSystemAudio = []() -> std::optional<std::string> { throw std::runtime_error("no server"); };
    AudioDiagnosticsModel throwing(main, worker, worker, std::move(seams));
    throwing.testSystemAudio();
    step();
    EXPECT_EQ(throwing.state.get().systemAudioResult, (SystemAudioResult{false, "no server"}));
}

TEST_F(DiagnosticsFixture, AResultArrivingAfterTheWindowIsGoneIsDropped)
{
    processes = zoomOnMic;
    model->testSystemAudio();
    model->refresh();
    // The model is destroyed before step(). The worker tasks still run (one test, one snapshot),
    // but their hops to main must not touch it, so no activation.
    model.reset();
    step(); // both workers' results reach main after the model is gone
    EXPECT_EQ(tests, 1);
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(activations, 0);
}

TEST_F(DiagnosticsFixture, ASnapshotThatThrowsShowsNoRows)
{
    // A throwing snapshot still counts as a sample: elapsed becomes 1, the list is empty, and the
    // error is logged.
    test::LogCapture log;
    AudioDiagnosticsSeams seams;
    seams.snapshot = []() -> std::vector<AudioProcessInfo> { throw std::runtime_error("lost"); };
    AudioDiagnosticsModel throwing(main, worker, worker, std::move(seams));
    throwing.refresh();
    step();
    EXPECT_EQ(throwing.state.get().elapsed, 1);
    EXPECT_TRUE(throwing.state.get().holders.empty());
    EXPECT_TRUE(log.contains("diagnostics: snapshot failed: lost"));
}

TEST_F(DiagnosticsFixture, TicksEverySecondWhileShownAndTheStateSurvivesHiding)
{
    // appear() refreshes at once, and a tick follows each second while the window is shown.
    model->appear();
    step();
    EXPECT_EQ(state().elapsed, 1);
    main.advanceSeconds(1);
    step();
    main.advanceSeconds(1);
    step();
    EXPECT_EQ(state().elapsed, 3);
    // disappear() stops the ticks, so main is left with nothing scheduled and elapsed stays at 3.
    model->disappear();
    main.advanceSeconds(5);
    step();
    EXPECT_EQ(state().elapsed, 3);
    EXPECT_EQ(main.pending(), 0);
    model->appear(); // an appearance is a refresh too
    step();
    EXPECT_EQ(state().elapsed, 4);
    EXPECT_TRUE(model->ticking());
}

TEST_F(DiagnosticsFixture, ATickWhileASnapshotIsInFlightIsSkipped)
{
    // appear() starts a snapshot. Ticks that come before the worker runs add no second one, so one
    // snapshot gives elapsed 1.
    model->appear();
    EXPECT_TRUE(model->snapshotInFlight());
    main.advanceSeconds(3); // three ticks, the worker has not run
    EXPECT_EQ(worker.pending(), 1);
    step();
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(state().elapsed, 1);
}

// The real thing: a snapshot provider that blocks on its own thread.
TEST(DiagnosticsBlockingSnapshot, RefreshReturnsAtOnceTicksAreSkippedAndTheLateResultAppliesOnce)
{
    // A real queue thread: the first snapshot call blocks until release, the later calls return at
    // once.
    ManualExecutor main;
    SerialQueue worker("test.diag.snap");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    AudioDiagnosticsSeams seams;
    seams.snapshot = [&] {
        if (calls.fetch_add(1) == 0) {
            entered.set_value();
            released.wait();
        }
        return std::vector<AudioProcessInfo>{proc(77, true, false, "us.zoom.xos")};
    };
    seams.selfPID = self;
    auto model = std::make_unique<AudioDiagnosticsModel>(main, worker, worker, std::move(seams));
    model->appear(); // returns although the snapshot blocks
    // Waiting for `entered` ensures the snapshot is in flight before the four ticks, which must
    // all be skipped.
    entered.get_future().wait();
    for (int i = 0; i < 4; ++i)
        main.advanceSeconds(1);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(model->state.get().elapsed, 0);

    release.set_value();
    // An empty sync task waits until the queue has finished, so the result has been posted to
    // main.
    worker.sync([] {}); // the result is posted to main now
    main.runUntilIdle();
    EXPECT_EQ(model->state.get().elapsed, 1);
    ASSERT_EQ(model->state.get().holders.size(), 1u);
    EXPECT_EQ(model->state.get().verdictKey(), "diag.verdict.active");

    // Once the in-flight snapshot has landed, the next tick takes another one: two calls, elapsed
    // 2.
    main.advanceSeconds(1); // ticks take snapshots again
    worker.sync([] {});
    main.runUntilIdle();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(model->state.get().elapsed, 2);
    model.reset();
}

// The system-audio test on its own thread, the window closed for good while it runs.
TEST(DiagnosticsSystemAudioWorker, AResultAfterTheModelIsGoneIsDroppedOnARealWorker)
{
    ManualExecutor main;
    // Separate queues for snapshots and tests, so only the test thread is blocked.
    SerialQueue snapshots("test.diag.snap");
    SerialQueue tests("test.diag.tap");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int activations = 0;
    AudioDiagnosticsSeams seams;
    seams.testSystemAudio = [&]() -> std::optional<std::string> {
        entered.set_value();
        released.wait();
        return std::nullopt;
    };
    seams.activate = [&] { ++activations; };
    auto model = std::make_unique<AudioDiagnosticsModel>(main, snapshots, tests, std::move(seams));
    model->testSystemAudio();
    entered.get_future().wait();
    // The model is destroyed while the test is blocked on its thread. Its hop still reaches main
    // afterwards.
    model.reset();
    release.set_value();
    tests.sync([] {});
    EXPECT_EQ(main.runUntilIdle(), 1) << "the hop arrives";
    EXPECT_EQ(activations, 0) << "and is dropped";
}

TEST(DiagnosticsProcessNames, CommFromProc)
{
    // comm reads <root>/<pid>/comm and trims the newline. The escape control byte is dropped and
    // the visible rest kept. A blank name, a missing file, and pid 0 or a negative pid give
    // nullopt. The default root is the real /proc.
    test::TempDir proc;
    test::writeFile(proc / "10/comm", "zoom\n");
    test::writeFile(proc / "11/comm", "bad\x1b[31mname\n");
    test::writeFile(proc / "12/comm", "\n");
    EXPECT_EQ(ProcessNames::comm(10, proc.path()), "zoom");
    EXPECT_EQ(ProcessNames::comm(11, proc.path()), "bad[31mname");
    EXPECT_EQ(ProcessNames::comm(12, proc.path()), std::nullopt);
    EXPECT_EQ(ProcessNames::comm(13, proc.path()), std::nullopt) << "gone";
    EXPECT_EQ(ProcessNames::comm(0, proc.path()), std::nullopt);
    EXPECT_EQ(ProcessNames::comm(-5, proc.path()), std::nullopt);
    EXPECT_TRUE(ProcessNames::comm(getpid()).has_value()) << "the real /proc";
}

TEST(DiagnosticsStrings, EveryKeyOfTheWindowIsUsed)
{
    // usedKeys must be sorted for binary_search. Each key the window shows must appear in it.
    const auto& used = AppStrings::usedKeys();
    for (const std::string_view key :
         {"win.audioDiagnostics", "diag.title", "diag.intro", "diag.verdict.active", "diag.verdict.inactive",
          "diag.detector.inCall", "diag.detector.idle", "diag.edge.resume", "diag.edge.ended",
          "diag.permissions.title", "diag.permissions.mic.label", "diag.permissions.request",
          "diag.permissions.systemAudio.label", "diag.permissions.testing", "diag.permissions.testCapture",
          "diag.mic.notRequested", "diag.mic.restricted", "diag.mic.denied", "diag.mic.granted", "diag.mic.unknown",
          "diag.models.title", "diag.models.installed", "settings.model.notInstalled", "settings.model.ner",
          "diag.holders.title", "diag.holders.empty", "diag.holders.selfApp", "diag.pidLabel", "diag.tag.mic",
          "diag.tag.audio", "diag.tag.ostrel", "diag.detection.title", "diag.detection.copy", "diag.detection.note",
          "diag.systemAudio.ok", "diag.systemAudio.failed"})
        EXPECT_TRUE(std::binary_search(used.begin(), used.end(), key)) << key;
}

} // namespace
} // namespace ostrel
