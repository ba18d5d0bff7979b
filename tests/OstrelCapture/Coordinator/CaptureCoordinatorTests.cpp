// The capture coordinator on a manual executor with virtual time, against a
// scripted monitor, session and finaliser that write one shared journal, so
// the order of callbacks, clean-up and detector resets is visible.
#include "OstrelCapture/CaptureCoordinator.hpp"
#include "OstrelCapture/CaptureFakes.hpp"
#include "OstrelCapture/Session/ActiveSession.hpp"
#include "OstrelCapture/SessionRecovery.hpp"
#include "OstrelCapture/Watchdog.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"

#include "Support/FileSizeLimit.hpp"
#include "Support/PulseRig.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Written from the worker too (the TSan test), so it has a lock.
struct Journal {
    // Mutable so the const readers (since, size, count) can still lock it.
    mutable std::mutex lock;
    Lines lines;
    void add(std::string line)
    {
        std::lock_guard guard(lock);
        lines.push_back(std::move(line));
    }
    // Copies the lines from mark to the end. A mark past the end is clamped to the size: with 5
    // lines, since(7) is empty instead of out of range.
    Lines since(size_t mark) const
    {
        std::lock_guard guard(lock);
        return Lines(lines.begin() + std::ptrdiff_t(std::min(mark, lines.size())), lines.end());
    }
    size_t size() const
    {
        std::lock_guard guard(lock);
        return lines.size();
    }
    // Counts exact, whole-line matches only.
    int count(const std::string& line) const
    {
        std::lock_guard guard(lock);
        return int(std::count(lines.begin(), lines.end(), line));
    }
};

class FakeMonitor final : public CallMonitoring {
public:
    explicit FakeMonitor(Journal& journal) : journal_(journal) {}
    void setOnEvent(EventHandler handler) override { handler_ = std::move(handler); }
    void start() override { journal_.add("monitor.start"); }
    void stop() override { journal_.add("monitor.stop"); }
    void setRecording(bool recording) override { journal_.add(recording ? "monitor.recording" : "monitor.idle"); }
    void resetDetector() override { journal_.add("monitor.reset"); }
    std::optional<Attribution> currentCallAttribution() override { return attribution; }
    bool externalCallOutputActive() override { return outputActive; }

    // Calls the handler the coordinator registered through setOnEvent. If none was registered, the
    // empty std::function throws std::bad_function_call.
    void emit(CallDetector::Event event) { handler_(event); }

    // Read afresh on each query, so a test can change the attribution between steps and the
    // coordinator sees the new value.
    std::optional<Attribution> attribution;
    bool outputActive = false;

private:
    Journal& journal_;
    EventHandler handler_;
};

// What the next sessions do.
struct SessionScript {
    std::optional<std::string> startError;
    // What every close returns: both track paths, with the other Tracks fields left at their
    // defaults.
    CaptureSession::Tracks tracks{fs::path("/tmp/s/mic.m4a"), fs::path("/tmp/s/system.m4a")};
    // Atomic because systemAudioDelivered may be read off the test's thread.
    std::atomic<bool> systemDelivered{false};
    // Every spec the factory received, in order. Tests read the id, the pre-roll capacity and each
    // session's onTrackReport from here.
    std::vector<CaptureSession::Spec> specs;
    // Used on real threads to block or slow the worker in the middle of closing.
    std::function<void()> whileClosing; // runs inside stopAndCloseRecorders
    bool makeFolders = false;           // each session makes its temporary folder, as the live one does
};

class FakeSession final : public CaptureSession {
public:
    FakeSession(Journal& journal, SessionScript& script) : journal_(journal), script_(script) {}
    void startCapture(const std::optional<std::string>& micDeviceID) override
    {
        // The start is journalled before the scripted error is thrown. A failed start therefore
        // still shows its session.start line.
        journal_.add("session.start(" + micDeviceID.value_or("default") + ")");
        if (script_.startError)
            throw std::runtime_error(*script_.startError);
    }
    void switchToDisk() override { journal_.add("session.toDisk"); }
    Tracks stopAndCloseRecorders() override
    {
        // The journal line comes before whileClosing runs, so a hook that blocks leaves
        // "session.close" already recorded.
        journal_.add("session.close");
        if (script_.whileClosing)
            script_.whileClosing();
        return script_.tracks;
    }
    void teardownCapture() override { journal_.add("session.teardown"); }
    bool systemAudioDelivered() const override { return script_.systemDelivered; }

private:
    Journal& journal_;
    SessionScript& script_;
};

// A real session, whose track recorders write AAC files, over sources the
// test feeds.
class SessionOverFedSources final : public CaptureSession {
public:
    // An ActiveSession built from the spec's id, creation time, pre-roll capacity, caches folder
    // and bit rate. Its parts are fake sources feeding real AAC recorders.
    explicit SessionOverFedSources(const Spec& spec)
        : session_(spec.id, spec.createdAt, int64_t(spec.preRollCapacity), spec.cachesDir, spec.bitrateKbps, parts())
    {
        // The spec's report handler is wired in, so the real recorders' opened and lost reports
        // reach the coordinator as the live session's do.
        session_.setOnTrackReport(spec.onTrackReport);
    }
    void startCapture(const std::optional<std::string>& micDeviceID) override { session_.startCapture(micDeviceID); }
    void switchToDisk() override { session_.switchToDisk(); }
    Tracks stopAndCloseRecorders() override
    {
        // Converts ActiveSession's track result field by field into the CaptureSession form: mic,
        // system, incomplete and lostReason.
        auto tracks = session_.stopAndCloseRecorders();
        return {tracks.mic, tracks.system, tracks.incomplete, tracks.lostReason};
    }
    void teardownCapture() override { session_.teardownCapture(); }
    // System audio counts as delivered once the session has taken at least one system buffer.
    bool systemAudioDelivered() const override { return session_.systemBuffersDelivered() > 0; }

    // Seconds of noise into both sources, taken by the tracks' consumers on return.
    void feedSeconds(int seconds)
    {
        // One second here is 10 blocks of 1600 samples per source at 16000 Hz. Each iteration
        // waits until the consumers have taken all 20 blocks, 10 from each source, before the next
        // second is fed, so feeding never runs ahead of the recorders. A failed wait returns from
        // this helper only.
        for (int second = 0; second < seconds; ++second) {
            const auto before = session_.chunksConsumed();
            for (int block = 0; block < 10; ++block) {
                mic_->emit(noise_.block());
                system_->emit(noise_.block());
            }
            ASSERT_TRUE(waitUntil([&] { return session_.chunksConsumed() == before + 20; }));
        }
    }

private:
    // Raw pointers to the sources are kept before ownership moves into Parts, so feedSeconds can
    // emit on them later.
    ActiveSession::Parts parts()
    {
        ActiveSession::Parts parts;
        auto mic = std::make_unique<FakeSource>();
        auto system = std::make_unique<FakeSource>();
        mic_ = mic.get();
        system_ = system.get();
        parts.mic = std::move(mic);
        parts.system = std::move(system);
        parts.micRecorder = std::make_unique<AacTrackRecorder>();
        parts.systemRecorder = std::make_unique<AacTrackRecorder>();
        return parts;
    }

    // mic_ and system_ are declared before session_. Their default initialisers therefore run
    // before session_'s initialiser calls parts(), and the pointers parts() sets are not
    // overwritten.
    FakeSource* mic_ = nullptr;
    FakeSource* system_ = nullptr;
    Noise noise_;
    ActiveSession session_;
};

using Track = TrackReport::Track;
// Builders for the three report kinds. Only notOpened and lostAudio carry a TrackLoss; opened
// carries an empty one.
TrackReport opened(Track track) { return {track, TrackReport::Kind::opened, {}}; }
TrackReport notOpened(Track track, TrackLoss loss) { return {track, TrackReport::Kind::notOpened, std::move(loss)}; }
TrackReport lost(Track track, TrackLoss loss) { return {track, TrackReport::Kind::lostAudio, std::move(loss)}; }

// The arguments of one finaliser call, kept so tests can check the paths, target folder, metadata
// and minimum duration.
struct FinalizeCall {
    std::optional<fs::path> mic, system;
    fs::path into;
    SessionFinalizer::MetaInput meta;
    int minimum = 0;
};

// Each make() builds a new coordinator on these shared parts. The journal, the specs, the
// finaliser's record and the folders in the library persist across rows within a test.
struct CoordinatorTest : ::testing::Test {
    TempDir dir;
    LogCapture log;
    Journal journal;
    // Both executors are manual. Nothing queued on them runs until the test calls runUntilIdle or
    // advances their virtual time.
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> worker = std::make_shared<ManualExecutor>();
    // Folder names the tests expect are formed from this clock's reading at the recording's start.
    ManualWallClock wall{std::chrono::system_clock::time_point(1797084000s + 190s)}; // 12.12.2026 14:03:10 UTC
    SessionScript script;
    CaptureCoordinator::Config config;
    // What the finaliser does: "save" (creates the folder), "discard" or "throw".
    std::string finalizeMode = "save";
    std::vector<FinalizeCall> finalizeCalls;
    std::vector<std::optional<fs::path>> finalized;
    // Set by startFedRecording and left set, so later make() calls in the same test also build
    // real sessions.
    CaptureSessionFactory realSessions; // when set, sessions come from here
    FakeMonitor* monitor = nullptr;
    std::unique_ptr<CaptureCoordinator> coordinator;

    // The library folder exists from the start. The skip cooldown is 600 s for the cooldown tests.
    // localize renders a key as "[key|argument]", so journalled errors show keys instead of
    // translations. Example: key error.recording.couldNotStart with argument "tap refused" gives
    // "[error.recording.couldNotStart|tap refused]". A localised reason as the argument nests the
    // brackets.
    CoordinatorTest()
    {
        config.cachesDir = dir / "caches";
        config.libraryDir = dir / "library";
        fs::create_directories(config.libraryDir);
        config.tuning.skipCooldownMaxSeconds = 600;
        config.localize = [](std::string_view key, std::optional<std::string_view> argument) {
            return "[" + std::string(key) + (argument ? "|" + std::string(*argument) : "") + "]";
        };
    }

    // Each call creates a new FakeMonitor and repoints monitor at it, so after make() the field
    // refers to the current coordinator's monitor.
    CaptureCoordinator::Environment environment(Executor& executor, const MonotonicClock& clock,
                                                std::shared_ptr<Executor> finish, std::shared_ptr<Watchdog> watchdog)
    {
        auto fakeMonitor = std::make_unique<FakeMonitor>(journal);
        monitor = fakeMonitor.get();
        return {
            .executor = executor,
            .clock = clock,
            .monitor = std::move(fakeMonitor),
            .makeSession =
                [this](const CaptureSession::Spec& spec) -> std::shared_ptr<CaptureSession> {
                    // The spec is recorded before the branch, so real fed sessions appear in
                    // script.specs too.
                    script.specs.push_back(spec);
                    if (realSessions)
                        return realSessions(spec);
                    // Creates caches/sessions/<id>, the folder recovery facts are written into.
                    if (script.makeFolders)
                        fs::create_directories(spec.cachesDir / "sessions" / spec.id);
                    return std::make_shared<FakeSession>(journal, script);
                },
            .finalize =
                [this](const std::optional<fs::path>& mic, const std::optional<fs::path>& system, const fs::path& into,
                       const SessionFinalizer::MetaInput& meta, int minimum) -> std::optional<fs::path> {
                // Only the target folder's name is journalled, which keeps journal lines
                // independent of the temporary directory.
                journal.add("finalize(" + into.filename().string() + ")");
                finalizeCalls.push_back({mic, system, into, meta, minimum});
                if (finalizeMode == "throw")
                    throw std::runtime_error("disk full");
                if (finalizeMode == "full") // as the mixdown's container writer says it
                    throw MediaError("source.m4a: writing the container: No space left on device", -ENOSPC);
                if (finalizeMode == "discard")
                    return std::nullopt;
                // A saved folder stays on disk. Tests remove it between rows, and it is why a
                // second recording in the same minute ends up in a folder with a -2 suffix.
                fs::create_directories(into);
                return into;
            },
            .finishQueue = std::move(finish),
            .watchdog = std::move(watchdog),
            .micDeviceID = [](const std::string& uid) -> std::optional<std::string> {
                // Only the uid "usb_mic" resolves to a device. Any other uid counts as a
                // microphone that is gone.
                return uid == "usb_mic" ? std::optional<std::string>("alsa_input.usb_mic") : std::nullopt;
            },
            .wallClock = &wall,
            .timeZoneID = [] { return std::string("UTC"); },
        };
    }

    // Replacing the unique_ptr destroys the previous coordinator first. The watchdog is scheduled
    // on the main executor and finishing runs on the worker, which is why runFinishing drives
    // both.
    void make()
    {
        coordinator = std::make_unique<CaptureCoordinator>(
            config, environment(*main, *main, worker, std::make_shared<Watchdog>(Watchdog::dispatchSchedule(*main))),
            journalled());
        coordinator->startMonitoring();
    }

    // Every report goes to the journal.
    CaptureCoordinator::Callbacks journalled()
    {
        return {
            .onCallDetected = [this] { journal.add("callDetected"); },
            .onCallEnded = [this] { journal.add("callEnded"); },
            .onStateChanged = [this](RecordingState s) { journal.add("state(" + std::string(name(s)) + ")"); },
            .onFinalized =
                [this](std::optional<fs::path> folder, SavedRecording saved) {
                    finalized.push_back(folder);
                    journal.add("finalized(" + (folder ? folder->filename().string() : "none")
                                + (saved == SavedRecording::incomplete    ? ", incomplete"
                                   : saved == SavedRecording::alreadyTold ? ", told"
                                                                          : "")
                                + ")");
                },
            .onError = [this](const std::string& text) { journal.add("error" + text); },
            .onSystemSilent = [this] { journal.add("systemSilent"); },
            .onConsentReminderDue = [this] { journal.add("consentReminder"); },
        };
    }

    RecordingState state() { return coordinator->machine().state(); }
    // After handing the event to the coordinator, runs main until idle, so every reaction is
    // journalled before the test looks.
    void event(CallDetector::Event e)
    {
        monitor->emit(e);
        main->runUntilIdle();
    }
    void callStarted() { event(CallDetector::Event::callStarted); }
    void callEnded() { event(CallDetector::Event::callEnded); }
    // Lets the worker finish and its outcome arrive.
    void runFinishing()
    {
        worker->runUntilIdle();
        main->runUntilIdle();
    }
    // A failed ASSERT here returns only from this helper. The calling test then goes on in
    // whatever state it reached.
    void confirmedRecording()
    {
        callStarted();
        coordinator->confirmRecording();
        ASSERT_EQ(state(), RecordingState::recording);
    }
    // The error and final reports journalled since `mark`, in order.
    Lines reportsSince(size_t mark) const
    {
        Lines reports;
        for (const auto& line : journal.since(mark))
            if (line.starts_with("error") || line.starts_with("finalized"))
                reports.push_back(line);
        return reports;
    }
    // A manual recording through a real session over fed sources.
    std::shared_ptr<SessionOverFedSources> startFedRecording()
    {
        auto made = std::make_shared<std::shared_ptr<SessionOverFedSources>>();
        realSessions = [made](const CaptureSession::Spec& spec) {
            *made = std::make_shared<SessionOverFedSources>(spec);
            return *made;
        };
        make();
        coordinator->startManual();
        return *made;
    }
    // Counts log lines equal to needle in full, unlike log.contains.
    int logCount(const std::string& needle) const
    {
        const auto lines = log.lines();
        return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l == needle; }));
    }
};

TEST_F(CoordinatorTest, DetectedCallStartsThePreRollThenConfirmWritesToDisk)
{
    // 20 s of pre-roll at 16000 samples a second gives a capacity of 320000 samples, the value
    // checked below.
    config.settings.preRollSeconds = 20;
    config.settings.aacBitrateKbps = 96;
    make();
    size_t mark = journal.size();
    callStarted();
    EXPECT_EQ(journal.since(mark),
              (Lines{"state(preRoll)", "monitor.recording", "session.start(default)", "callDetected"}));
    EXPECT_TRUE(log.contains("capture: starting session (mic auth=3, preRoll=20s)"));
    ASSERT_EQ(script.specs.size(), 1u);
    EXPECT_EQ(script.specs[0].preRollCapacity, 20u * 16000);
    EXPECT_EQ(script.specs[0].bitrateKbps, 96);
    EXPECT_EQ(script.specs[0].cachesDir, config.cachesDir);
    EXPECT_EQ(script.specs[0].id.size(), 36u);

    mark = journal.size();
    coordinator->confirmRecording();
    EXPECT_EQ(journal.since(mark), (Lines{"state(recording)", "session.toDisk"}));
    // A full hour in pre-roll's place: any prompt time-out would otherwise have moved the
    // recording out of its state.
    main->advanceSeconds(3600); // the prompt time-out was withdrawn
    EXPECT_EQ(state(), RecordingState::recording);
}

TEST_F(CoordinatorTest, PreRollLengthIsClampedBeforeItSizesTheRings)
{
    struct Row {
        int64_t seconds;
        size_t capacity;
    };
    // Rows of setting and expected capacity. Negative and zero give 0; 120 s gives 120 × 16000 =
    // 1920000; the largest int64 is clamped to maxPreRollSeconds × 16000 instead of overflowing.
    // Each row's skip returns the coordinator to idle before the next make().
    for (const auto& row : {Row{-5, 0}, Row{0, 0}, Row{120, 120u * 16000},
                            Row{std::numeric_limits<int64_t>::max(), size_t(ActiveSession::maxPreRollSeconds) * 16000}}) {
        config.settings.preRollSeconds = row.seconds;
        script.specs.clear();
        make();
        callStarted();
        ASSERT_EQ(script.specs.size(), 1u) << row.seconds;
        EXPECT_EQ(script.specs[0].preRollCapacity, row.capacity) << row.seconds;
        coordinator->skipRecording();
    }
}

TEST_F(CoordinatorTest, ChosenMicrophoneIsBoundOrTheDefaultIsUsed)
{
    struct Row {
        std::optional<std::string> uid;
        std::string start;
        std::string logLine;
    };
    for (const auto& row : {Row{std::nullopt, "session.start(default)", ""},
                            Row{"usb_mic", "session.start(alsa_input.usb_mic)", "capture: binding chosen mic (uid=usb_mic)"},
                            Row{"gone", "session.start(default)",
                                "capture: chosen mic missing (uid=gone) - using the system default input"}}) {
        config.settings.microphoneUID = row.uid;
        make();
        const size_t mark = journal.size();
        coordinator->startManual();
        // Index 1 because a manual start journals "monitor.recording" first, and the session's
        // start follows it.
        EXPECT_EQ(journal.since(mark)[1], row.start);
        if (!row.logLine.empty()) {
            EXPECT_TRUE(log.contains(row.logLine)) << row.logLine;
        }
        // Quitting and finishing each recording leaves the coordinator idle before the next row
        // replaces it.
        coordinator->finalizeForQuit([](auto) {});
        runFinishing();
    }
}

TEST_F(CoordinatorTest, SkipCooldownSuppressesStartsUntilStrictlyPastItsLimit)
{
    make();
    callStarted();
    coordinator->skipRecording();
    ASSERT_EQ(state(), RecordingState::idle);

    // 600 s equals the configured cooldown limit, and the start is still suppressed there. The
    // cooldown ends only when strictly past the limit, as the next 1 ms shows.
    main->advanceSeconds(600); // exactly the limit: still suppressed
    callStarted();
    EXPECT_EQ(state(), RecordingState::idle);
    EXPECT_EQ(logCount("capture: call start suppressed (skip cooldown)"), 1);

    main->advance(1ms);
    callStarted();
    EXPECT_EQ(state(), RecordingState::preRoll);
    EXPECT_EQ(logCount("capture: skip cooldown expired (600s) - treating as a new call"), 1);
}

TEST_F(CoordinatorTest, CallEndClearsTheCooldownWhileNothingRecords)
{
    make();
    callStarted();
    coordinator->skipRecording();
    // With nothing recording, the call's end drops the cooldown, so the same call's restart is
    // offered again at once.
    callEnded();
    EXPECT_EQ(logCount("capture: skip cooldown cleared (call ended)"), 1);
    callStarted();
    EXPECT_EQ(state(), RecordingState::preRoll);
}

TEST_F(CoordinatorTest, ManualStartClearsTheCooldown)
{
    make();
    callStarted();
    coordinator->skipRecording();
    // A manual start after a skip clears the cooldown. Once that recording finishes, a detected
    // call starts pre-roll again.
    coordinator->startManual();
    coordinator->stopRecording();
    runFinishing();
    ASSERT_EQ(state(), RecordingState::idle);
    callStarted();
    EXPECT_EQ(state(), RecordingState::preRoll);
}

TEST_F(CoordinatorTest, CallEndDuringPreRollAbandonsWithoutCooldownAndResetsDetectors)
{
    make();
    callStarted();
    const size_t mark = journal.size();
    callEnded();
    // The order matters: the session is torn down, the monitor goes idle and its detector is reset
    // before idle is announced.
    EXPECT_EQ(journal.since(mark), (Lines{"session.teardown", "monitor.idle", "monitor.reset", "state(idle)"}));
    EXPECT_TRUE(log.contains("capture: call ended during pre-roll (unconfirmed) -> abandon"));
    main->advanceSeconds(60); // no prompt time-out left behind
    // No timer is left pending, showing the prompt time-out was withdrawn along with the session.
    EXPECT_EQ(main->pending(), 0);
    callStarted();
    EXPECT_EQ(state(), RecordingState::preRoll);
}

TEST_F(CoordinatorTest, OnlyASkipKeepsTheDetectorsOnTheWayToIdle)
{
    struct Row {
        std::string path;
        std::function<void(CoordinatorTest&)> toIdle;
        bool resets;
    };
    // Rows of how the coordinator reached idle and whether the detector was reset on the way. The
    // three skip-like paths (user skip, prompt time-out, quit in pre-roll) keep the detector. A
    // call end, a failed start and a finished recording reset it once.
    const std::vector<Row> rows = {
        {"user skip", [](CoordinatorTest& t) { t.callStarted(); t.coordinator->skipRecording(); }, false},
        {"prompt time-out", [](CoordinatorTest& t) { t.callStarted(); t.main->advanceSeconds(30); }, false},
        {"quit in pre-roll", [](CoordinatorTest& t) { t.callStarted(); t.coordinator->finalizeForQuit([](auto) {}); }, false},
        {"call end in pre-roll", [](CoordinatorTest& t) { t.callStarted(); t.callEnded(); }, true},
        {"failed pre-roll start",
         [](CoordinatorTest& t) {
             // The error is set inside the row. The loop clears it before each make(), so later
             // rows start normally.
             t.script.startError = "no tap";
             t.callStarted();
         },
         true},
        {"finished recording",
         [](CoordinatorTest& t) {
             t.confirmedRecording();
             t.coordinator->stopRecording();
             t.runFinishing();
         },
         true},
    };
    for (const auto& row : rows) {
        script.startError.reset();
        make();
        const size_t mark = journal.size();
        row.toIdle(*this);
        ASSERT_EQ(state(), RecordingState::idle) << row.path;
        const auto lines = journal.since(mark);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "monitor.reset"), row.resets ? 1 : 0) << row.path;
        // A skip leaves a flag that suppresses one reset. The next manual recording's finish must
        // reset again, giving exactly one reset since the mark.
        if (!row.resets) { // the flag is spent: the next return to idle resets again
            script.startError.reset();
            coordinator->startManual();
            coordinator->stopRecording();
            runFinishing();
            const auto after = journal.since(mark);
            EXPECT_EQ(std::count(after.begin(), after.end(), "monitor.reset"), 1) << row.path;
        }
    }
}

TEST_F(CoordinatorTest, PromptTimeOutSkipsWithCooldownAndLateConfirmDoesNothing)
{
    config.tuning.preRollPromptTimeoutSeconds = 45;
    make();
    callStarted();
    // With a 45 s time-out, 44.9 s is still pre-roll and 45.0 s is the skip, so the time-out fires
    // when it is reached.
    main->advanceSeconds(44.9);
    EXPECT_EQ(state(), RecordingState::preRoll);
    main->advanceSeconds(0.1);
    EXPECT_EQ(state(), RecordingState::idle);
    EXPECT_TRUE(log.contains("capture: pre-roll prompt unanswered for 45s -> auto-skip"));
    const size_t mark = journal.size();
    // A confirm after the automatic skip journals nothing. The skip also armed the cooldown, which
    // blocks the next detected start.
    coordinator->confirmRecording();
    EXPECT_TRUE(journal.since(mark).empty());
    callStarted();
    EXPECT_EQ(state(), RecordingState::idle); // cooldown
}

TEST_F(CoordinatorTest, TimeSettingsThatAreNotFiniteOrInRangeCountAsZero)
{
    const DetectionTuning standard = config.tuning;
    // NaN, negative, infinite and very large values all count as 0. A zero prompt time-out fires
    // on the first run of main inside callStarted. A zero cooldown still holds at the same instant
    // and expires 1 ns later. A zero ceiling means no ceiling.
    for (const double bad : {std::nan(""), -1.0, std::numeric_limits<double>::infinity(), 1e300}) {
        config.tuning = standard;
        config.tuning.preRollPromptTimeoutSeconds = bad;
        make();
        callStarted(); // a zero time-out fires at the next turn
        EXPECT_EQ(state(), RecordingState::idle) << bad;
        EXPECT_TRUE(log.contains("capture: pre-roll prompt unanswered for 0s -> auto-skip")) << bad;

        config.tuning = standard;
        config.tuning.skipCooldownMaxSeconds = bad;
        make();
        callStarted();
        coordinator->skipRecording();
        callStarted(); // no time has passed: not yet over
        EXPECT_EQ(state(), RecordingState::idle) << bad;
        main->advance(1ns);
        callStarted();
        EXPECT_EQ(state(), RecordingState::preRoll) << bad;
        EXPECT_TRUE(log.contains("capture: skip cooldown expired (0s) - treating as a new call")) << bad;

        config.tuning = standard;
        config.tuning.maxRecordingSeconds = bad;
        make();
        coordinator->startManual();
        main->advanceSeconds(100000); // no ceiling
        EXPECT_EQ(state(), RecordingState::recording) << bad;
    }
}

TEST_F(CoordinatorTest, ManualStartRecordsWithoutPromptOrPreRoll)
{
    config.settings.preRollSeconds = 30;
    make();
    const size_t mark = journal.size();
    // The manual journal order: the monitor goes to recording, the session starts, then the state
    // and the switch to disk follow, with no preRoll state or callDetected in between.
    coordinator->startManual();
    EXPECT_EQ(journal.since(mark),
              (Lines{"monitor.recording", "session.start(default)", "state(recording)", "session.toDisk"}));
    EXPECT_TRUE(log.contains("capture: starting session (mic auth=3, preRoll=0s)"));
    // A manual start asks for no pre-roll ring, whatever preRollSeconds says.
    EXPECT_EQ(script.specs.at(0).preRollCapacity, 0u);
    main->advanceSeconds(31);
    EXPECT_EQ(state(), RecordingState::recording);
    // Only idle accepts a manual start, so no second spec is made.
    coordinator->startManual(); // not in idle: nothing
    EXPECT_EQ(script.specs.size(), 1u);
}

TEST_F(CoordinatorTest, WatchdogIsExtendedThreeTimesWhileTheAppPlaysThenFinishes)
{
    config.settings.watchdogSeconds = 120;
    make();
    // The call application still plays output, so each watchdog expiry extends the wind-down
    // instead of finishing.
    monitor->outputActive = true;
    confirmedRecording();
    size_t mark = journal.size();
    callEnded();
    EXPECT_EQ(journal.since(mark), (Lines{"state(windDown)", "callEnded"}));
    // Each expiry lands exactly at 120 s: after 119.9 s there is no new extension, and after 0.1 s
    // more there is. Three extensions use up the allowance.
    for (int n = 1; n <= 3; ++n) {
        main->advanceSeconds(119.9);
        EXPECT_FALSE(log.contains("capture: watchdog extended (" + std::to_string(n) + "/3)"));
        main->advanceSeconds(0.1);
        EXPECT_TRUE(log.contains("capture: watchdog extended (" + std::to_string(n) + "/3) - the call app still plays output"));
        EXPECT_EQ(state(), RecordingState::windDown);
    }
    mark = journal.size();
    // The fourth expiry, 480 s after the call ended, finishes despite the output still playing.
    main->advanceSeconds(120);
    EXPECT_EQ(state(), RecordingState::finishing);
    runFinishing();
    // The finishing order: close the session, finalise into the minute's folder, tear down,
    // monitor idle, report, then reset the detector and announce idle.
    EXPECT_EQ(journal.since(mark),
              (Lines{"state(finishing)", "session.close", "finalize(12.12.2026-14.03-call)", "session.teardown",
                     "monitor.idle", "finalized(12.12.2026-14.03-call)", "monitor.reset", "state(idle)"}));
}

TEST_F(CoordinatorTest, SilentCallAppFinishesAtTheFirstExpiry)
{
    config.settings.watchdogSeconds = 10;
    make();
    confirmedRecording();
    callEnded();
    // outputActive is false here, so the first expiry at 10 s goes straight to finishing.
    main->advanceSeconds(10);
    EXPECT_EQ(state(), RecordingState::finishing);
    EXPECT_FALSE(log.contains("capture: watchdog extended"));
}

TEST_F(CoordinatorTest, LeavingWindDownWithdrawsTheWatchdogAndTheNextWindDownCountsAfresh)
{
    config.settings.watchdogSeconds = 10;
    make();
    monitor->outputActive = true;
    confirmedRecording();
    callEnded();
    main->advanceSeconds(10); // extension 1
    // A call start during wind-down returns to recording and withdraws the pending watchdog, as
    // the 100 s without change below shows.
    callStarted();            // the call application takes the microphone again
    EXPECT_EQ(state(), RecordingState::recording);
    main->advanceSeconds(100);
    EXPECT_EQ(state(), RecordingState::recording);

    callEnded();
    main->advanceSeconds(10);
    // The second wind-down starts counting again at 1, so the log holds the "(1/3)" line twice.
    EXPECT_EQ(logCount("capture: watchdog extended (1/3) - the call app still plays output"), 2);

    coordinator->continueRecording();
    EXPECT_EQ(state(), RecordingState::recordingManual);
    main->advanceSeconds(100);
    EXPECT_EQ(state(), RecordingState::recordingManual);
    // recordingManual ignores call ends, and the watchdog went away with the wind-down.
    callEnded(); // only a recording wind-down reacts to a call end
    EXPECT_EQ(state(), RecordingState::recordingManual);
}

TEST_F(CoordinatorTest, CallAppQuittingActsOnlyForTheAttributedApplication)
{
    config.settings.watchdogSeconds = 100;
    make();
    monitor->attribution = CallMonitoring::Attribution{"us.zoom.xos", "Zoom"};
    confirmedRecording();
    // A different application quitting is ignored. Only the attributed application's id acts.
    coordinator->externalAppTerminated("com.microsoft.teams2");
    EXPECT_EQ(state(), RecordingState::recording);
    coordinator->externalAppTerminated("us.zoom.xos");
    EXPECT_EQ(state(), RecordingState::windDown);
    EXPECT_TRUE(log.contains("capture: call app us.zoom.xos terminated -> wind-down"));
    // A second quit of the same application during wind-down skips the remaining watchdog wait and
    // finishes at once.
    coordinator->externalAppTerminated("us.zoom.xos");
    EXPECT_EQ(state(), RecordingState::finishing);
    EXPECT_TRUE(log.contains("capture: call app us.zoom.xos terminated -> finishing now"));
    runFinishing();
    // After finishing, 200 s more brings no second finalise, showing the watchdog was withdrawn.
    main->advanceSeconds(200); // the watchdog was withdrawn
    EXPECT_EQ(state(), RecordingState::idle);
    EXPECT_EQ(finalized.size(), 1u);
}

// A crash keeps the recording's own application: the facts start without
// one (the monitor may still hold the last call's) and gain it once the
// monitor has attributed this call.
TEST_F(CoordinatorTest, RecoveryFactsGainTheCallsApplicationOnceAttributed)
{
    // Each fake session creates its caches folder, so the coordinator has somewhere to write the
    // recovery facts.
    script.makeFolders = true;
    config.settings.language = "en";
    make();
    // A stale attribution from an earlier call is present before this call starts. The facts
    // written at the start must not take it.
    monitor->attribution = CallMonitoring::Attribution{"com.microsoft.teams2", "Teams"}; // the last call's
    callStarted();
    ASSERT_EQ(script.specs.size(), 1u);
    const fs::path folder = config.cachesDir / "sessions" / script.specs[0].id;
    const auto facts = [&] { return SessionRecovery::readFacts(folder); };
    ASSERT_TRUE(facts());
    EXPECT_EQ(facts()->language, "en");
    EXPECT_EQ(facts()->libraryDir, config.libraryDir);
    EXPECT_FALSE(facts()->appId);

    // During pre-roll and before attribution, a refresh leaves appId empty.
    monitor->attribution.reset(); // recording mode: not attributed yet
    main->advanceSeconds(CaptureCoordinator::recoveryFactsRefreshSeconds);
    EXPECT_FALSE(facts()->appId);
    coordinator->confirmRecording();
    monitor->attribution = CallMonitoring::Attribution{"us.zoom.xos", "Zoom"};
    // Once confirmed and attributed, the next refresh writes this call's application into the
    // facts, keeping the session's id.
    main->advanceSeconds(CaptureCoordinator::recoveryFactsRefreshSeconds);
    ASSERT_TRUE(facts());
    EXPECT_EQ(facts()->appId, "us.zoom.xos");
    EXPECT_EQ(facts()->appName, "Zoom");
    EXPECT_EQ(facts()->id, script.specs[0].id);

    coordinator->stopRecording();
    runFinishing();

    // A recording never attributed: once it finishes, its folder is not
    // written again.
    monitor->attribution.reset();
    // A second recording that is never attributed. After stop, its folder is wiped and recreated
    // empty; 60 s more would let any refresh still running write the facts again, and none does.
    script.specs.clear();
    callStarted();
    coordinator->confirmRecording();
    ASSERT_EQ(script.specs.size(), 1u);
    const fs::path second = config.cachesDir / "sessions" / script.specs[0].id;
    main->advanceSeconds(10);
    coordinator->stopRecording();
    fs::remove_all(second);
    fs::create_directories(second);
    main->advanceSeconds(60);
    EXPECT_FALSE(SessionRecovery::readFacts(second));
    runFinishing();
}

TEST_F(CoordinatorTest, RecordingCeilingFinishesAStuckRecording)
{
    config.tuning.maxRecordingSeconds = 7200;
    make();
    confirmedRecording();
    // The call end plus continueRecording moves to recordingManual. The ceiling still counts from
    // the start of recording, so finishing comes at exactly 7200 s.
    callEnded(); // wind-down with a long watchdog
    coordinator->continueRecording();
    main->advanceSeconds(7199);
    EXPECT_EQ(state(), RecordingState::recordingManual);
    main->advanceSeconds(1);
    EXPECT_EQ(state(), RecordingState::finishing);
    EXPECT_TRUE(log.contains("capture: recording hit the 7200s ceiling -> finishing (stuck end signal backstop)"));
    runFinishing();
    EXPECT_EQ(finalized.size(), 1u);
}

TEST_F(CoordinatorTest, WithoutCeilingARecordingRunsOn)
{
    // A ceiling of 0 disables the limit rather than finishing at once.
    config.tuning.maxRecordingSeconds = 0;
    make();
    confirmedRecording();
    main->advanceSeconds(100000);
    EXPECT_EQ(state(), RecordingState::recording);
    EXPECT_FALSE(log.contains("ceiling"));
}

TEST_F(CoordinatorTest, SilentSystemAndConsentChecksFireOnceByWhatArrived)
{
    struct Row {
        bool delivered;
        Lines expected;
    };
    // Two rows: without system audio the silent-system notice fires; with it the consent reminder
    // fires. Each fires once within the hour, and the other not at all.
    for (const auto& row : {Row{false, {"systemSilent"}}, Row{true, {"consentReminder"}}}) {
        script.systemDelivered = row.delivered;
        make();
        confirmedRecording();
        const size_t mark = journal.size();
        main->advanceSeconds(3600);
        EXPECT_EQ(journal.since(mark), row.expected) << row.delivered;
        coordinator->finalizeForQuit([](auto) {});
        runFinishing();
    }
    EXPECT_TRUE(log.contains("capture: system audio still silent after 90s - notifying"));
    EXPECT_TRUE(log.contains("capture: consent reminder due (recording a remote party)"));
}

TEST_F(CoordinatorTest, ChecksEndWithTheRecording)
{
    make();
    confirmedRecording();
    coordinator->stopRecording();
    runFinishing();
    const size_t mark = journal.size();
    // After the recording finished, an empty journal over this long a time shows both checks'
    // timers were cancelled.
    main->advanceSeconds(100000);
    EXPECT_TRUE(journal.since(mark).empty());
}

TEST_F(CoordinatorTest, FinishingHandsTheFinaliserTheSessionAndRunsOnTheWorker)
{
    config.settings.language = "en";
    config.settings.minCallDurationSeconds = 42;
    config.settings.aacBitrateKbps = 64;
    make();
    monitor->attribution = CallMonitoring::Attribution{"us.zoom.xos", "Zoom"};
    callStarted();
    // The wall clock moves ten minutes between the start and the stop. The folder's minute still
    // comes from the start, while endedAt takes the stop's time.
    wall.advance(10min);
    coordinator->confirmRecording();
    coordinator->stopRecording();
    EXPECT_EQ(state(), RecordingState::finishing);
    main->runUntilIdle();
    // Stopping only queues the finish on the worker, so main alone calls no finaliser.
    EXPECT_TRUE(finalizeCalls.empty()); // nothing of it ran on the main executor
    worker->runUntilIdle();
    ASSERT_EQ(finalizeCalls.size(), 1u);
    EXPECT_EQ(state(), RecordingState::finishing); // the outcome is still on its way
    main->runUntilIdle();
    EXPECT_EQ(state(), RecordingState::idle);

    const auto& call = finalizeCalls[0];
    EXPECT_EQ(call.into, config.libraryDir / "12.12.2026-14.03-call");
    EXPECT_EQ(call.mic, script.tracks.mic);
    EXPECT_EQ(call.system, script.tracks.system);
    EXPECT_EQ(call.minimum, 42);
    EXPECT_EQ(call.meta.id, script.specs.at(0).id);
    EXPECT_EQ(call.meta.createdAt, script.specs.at(0).createdAt);
    EXPECT_EQ(call.meta.endedAt, wall.now());
    EXPECT_EQ(call.meta.language, "en");
    EXPECT_EQ(call.meta.appId, "us.zoom.xos");
    EXPECT_EQ(call.meta.appName, "Zoom");
    EXPECT_EQ(call.meta.bitrateKbps, 64);
    EXPECT_FALSE(call.meta.incomplete);
    // Neither track path exists on disk, so each reported file size is -1.
    EXPECT_TRUE(log.contains("capture: finalize start - mic=mic.m4a (-1B), system=system.m4a (-1B)"));
}

// A track that loses audio mid-call while the other writes on is told to the
// user once the other's news had time to come, while the call goes on, once
// per recording, and the finaliser hears that the session is incomplete. A
// report of a recording already gone changes nothing.
TEST_F(CoordinatorTest, ALostTrackIsToldAtOnceAndTheSessionIsSavedIncomplete)
{
    make();
    confirmedRecording();
    ASSERT_EQ(script.specs.size(), 1u);
    const auto first = script.specs[0].onTrackReport;
    ASSERT_TRUE(first);
    size_t mark = journal.size();
    // From the tracks' consumer threads, as the live session reports.
    std::thread([&] {
        first(opened(Track::mic));
        first(opened(Track::system));
        first(lost(Track::mic, {"mic.m4a: writing: No space left on device", ENOSPC}));
    }).join();
    main->runUntilIdle();
    // One track lost while the other opened: the message waits otherTrackNewsWait for more news,
    // and appears only once that delay has passed.
    EXPECT_EQ(journal.since(mark), Lines{}) << "the system track's news is awaited";
    main->advanceSeconds(std::chrono::duration<double>(CaptureCoordinator::otherTrackNewsWait).count());
    // The reason in the interface's words; the system's own words go to the log.
    EXPECT_EQ(journal.since(mark), (Lines{"error[error.recording.incomplete|[error.recording.reason.noRoom]]"}));
    EXPECT_EQ(state(), RecordingState::recording);
    EXPECT_TRUE(log.contains("capture: recording incomplete - mic.m4a: writing: No space left on device"));

    script.tracks.incomplete = true;
    coordinator->stopRecording();
    runFinishing();
    ASSERT_EQ(finalizeCalls.size(), 1u);
    EXPECT_TRUE(finalizeCalls[0].meta.incomplete);
    EXPECT_TRUE(log.contains("capture: finalize start - mic=mic.m4a (-1B), system=system.m4a (-1B), incomplete"));

    // The next recording: the last one's late report is not its own, its own is told again.
    coordinator->startManual();
    ASSERT_EQ(script.specs.size(), 2u);
    mark = journal.size();
    // A late report through the first recording's callback is ignored because it belongs to a
    // finished recording.
    first(lost(Track::mic, {"mic.m4a: late", EIO}));
    main->runUntilIdle();
    EXPECT_EQ(journal.since(mark), Lines{});
    // The second recording's own loss is told on the next turn of main, with the EIO reason shown
    // as "other".
    script.specs[1].onTrackReport(lost(Track::system, {"system.m4a: writing: Input/output error", EIO}));
    main->runUntilIdle();
    EXPECT_EQ(journal.since(mark), (Lines{"error[error.recording.incomplete|[error.recording.reason.other]]"}));
    EXPECT_TRUE(log.contains("capture: recording incomplete - system.m4a: writing: Input/output error"));
    coordinator->stopRecording();
    runFinishing();
    mark = journal.size();
    // After this recording also finished, even its own callback's reports change nothing.
    first(lost(Track::mic, {"mic.m4a: after the end", EIO}));
    main->runUntilIdle();
    EXPECT_EQ(journal.since(mark), Lines{});
}

TEST_F(CoordinatorTest, TwoRecordingsInOneMinuteGetDistinctFolders)
{
    make();
    for (int i = 0; i < 2; ++i) {
        coordinator->startManual();
        // Both recordings start in the same wall-clock minute. The first folder exists when the
        // second finishes, so the second gets the -2 suffix.
        wall.advance(5s);
        coordinator->stopRecording();
        runFinishing();
    }
    ASSERT_EQ(finalized.size(), 2u);
    EXPECT_EQ(finalized[0], config.libraryDir / "12.12.2026-14.03-call");
    EXPECT_EQ(finalized[1], config.libraryDir / "12.12.2026-14.03-call-2");
}

TEST_F(CoordinatorTest, LibraryAndSettingsAreReadAfreshThroughTheProviders)
{
    int64_t preRoll = 5;
    // Settings are read through the provider when a session starts, so the 7 set after make()
    // sizes the ring: 7 × 16000 samples.
    config.settingsProvider = [&] {
        OstrelSettings s;
        s.preRollSeconds = preRoll;
        return s;
    };
    fs::path library = dir / "first";
    // The library folder is read when finishing, so changing it before stop sends the folder to
    // "second".
    config.libraryDirProvider = [&] { return library; };
    make();
    preRoll = 7;
    callStarted();
    EXPECT_EQ(script.specs.at(0).preRollCapacity, 7u * 16000);
    coordinator->confirmRecording();
    library = dir / "second";
    coordinator->stopRecording();
    runFinishing();
    EXPECT_EQ(finalized.at(0), dir / "second" / "12.12.2026-14.03-call");
}

// Each failure path: the callbacks and the clean-up in their strict order.
TEST_F(CoordinatorTest, FailurePathsReportInOrder)
{
    struct Row {
        std::string path;
        std::function<void(CoordinatorTest&)> arrange;
        std::function<void(CoordinatorTest&)> act;
        Lines expected;
    };
    // A minimal manual recording, stopped and finished, shared by the rows that fail at the close
    // or save.
    const auto finish = [](CoordinatorTest& t) {
        t.coordinator->startManual();
        t.coordinator->stopRecording();
        t.runFinishing();
    };
    // In each row's expected journal, note that a failed manual start moves no state and resets no
    // detector. Without track files no finaliser is called. A finaliser that discards reports no
    // error.
    const std::vector<Row> rows = {
        {"pre-roll start fails",
         [](CoordinatorTest& t) { t.script.startError = "tap refused"; },
         [](CoordinatorTest& t) { t.callStarted(); },
         {"state(preRoll)", "monitor.recording", "session.start(default)", "error[error.recording.couldNotStart|tap refused]",
          "session.teardown", "monitor.idle", "monitor.reset", "state(idle)"}},
        {"manual start fails",
         [](CoordinatorTest& t) { t.script.startError = "no microphone"; },
         [](CoordinatorTest& t) { t.coordinator->startManual(); },
         {"monitor.recording", "session.start(default)", "error[error.recording.couldNotStart|no microphone]",
          "session.teardown", "monitor.idle"}},
        {"no track files",
         [](CoordinatorTest& t) { t.script.tracks = {}; },
         finish,
         {"monitor.recording", "session.start(default)", "state(recording)", "session.toDisk", "state(finishing)",
          "session.close", "error[error.recording.noAudio]", "session.teardown", "monitor.idle", "finalized(none)",
          "monitor.reset", "state(idle)"}},
        {"finaliser throws",
         [](CoordinatorTest& t) { t.finalizeMode = "throw"; },
         finish,
         {"monitor.recording", "session.start(default)", "state(recording)", "session.toDisk", "state(finishing)",
          "session.close", "finalize(12.12.2026-14.03-call)", "error[error.recording.couldNotSave|[error.recording.reason.other]]",
          "session.teardown", "monitor.idle", "finalized(none)", "monitor.reset", "state(idle)"}},
        {"too short",
         [](CoordinatorTest& t) { t.finalizeMode = "discard"; },
         finish,
         {"monitor.recording", "session.start(default)", "state(recording)", "session.toDisk", "state(finishing)",
          "session.close", "finalize(12.12.2026-14.03-call)", "session.teardown", "monitor.idle", "finalized(none)",
          "monitor.reset", "state(idle)"}},
        {"mic track only",
         [](CoordinatorTest& t) { t.script.tracks.system.reset(); },
         finish,
         {"monitor.recording", "session.start(default)", "state(recording)", "session.toDisk", "state(finishing)",
          "session.close", "finalize(12.12.2026-14.03-call)", "session.teardown", "monitor.idle",
          "finalized(12.12.2026-14.03-call)", "monitor.reset", "state(idle)"}},
    };
    // Everything a row may change is reset before make(), and the saved folder is removed so no -2
    // name appears.
    for (const auto& row : rows) {
        script.startError.reset();
        script.tracks = {fs::path("/tmp/s/mic.m4a"), fs::path("/tmp/s/system.m4a")};
        finalizeMode = "save";
        fs::remove_all(config.libraryDir / "12.12.2026-14.03-call");
        make();
        row.arrange(*this);
        const size_t mark = journal.size();
        row.act(*this);
        EXPECT_EQ(journal.since(mark), row.expected) << row.path;
        EXPECT_EQ(state(), RecordingState::idle) << row.path;
        // No timers may be left after any failure path.
        EXPECT_EQ(main->pending(), 0) << row.path;
    }
    EXPECT_TRUE(log.contains("capture: startCapture failed: tap refused"));
    EXPECT_TRUE(log.contains("capture: recorders produced no output files"));
    EXPECT_TRUE(log.contains("capture: finalize start - mic=nil (-1B), system=nil (-1B)"));
    EXPECT_TRUE(log.contains("capture: finalize FAILED: disk full"));
    EXPECT_TRUE(log.contains("capture: session discarded (below minimum 0s)"));
}

// The closing report says what the recording kept: nothing because no track
// could be written (and why), nothing because no sound came, or a folder,
// whole or incomplete.
TEST_F(CoordinatorTest, TheClosingReportSaysWhatWasKept)
{
    const fs::path mic("/tmp/s/mic.m4a");
    const fs::path system("/tmp/s/system.m4a");
    const TrackLoss denied{"mic.m4a: cannot create directories: Permission denied", EACCES};
    const TrackLoss readOnly{"filesystem error: cannot create directories: Read-only file system [/c/sessions/S]",
                             EROFS};
    const TrackLoss full{"mic.m4a: writing: No space left on device", ENOSPC};
    struct Row {
        std::string what;
        CaptureSession::Tracks tracks;
        std::string finalizeMode;
        Lines closing; // the error and the final report
    };
    // Rows of returned tracks and finaliser mode, with the closing reports they must yield.
    // Read-only, denied and full reasons map to their own keys; other failures map to "other".
    const std::vector<Row> rows = {
        {"no track could be written", {std::nullopt, std::nullopt, true, denied}, "save",
         {"error[error.recording.notWritten|[error.recording.reason.denied]]", "finalized(none)"}},
        {"the temporary folder is read-only", {std::nullopt, std::nullopt, true, readOnly}, "save",
         {"error[error.recording.notWritten|[error.recording.reason.readOnly]]", "finalized(none)"}},
        {"no sound came", {std::nullopt, std::nullopt, false, {}}, "save",
         {"error[error.recording.noAudio]", "finalized(none)"}},
        {"both tracks lost audio midway", {mic, system, true, full}, "save",
         {"finalized(12.12.2026-14.03-call, incomplete)"}},
        {"one track could not be written", {std::nullopt, system, true, denied}, "save",
         {"finalized(12.12.2026-14.03-call, incomplete)"}},
        {"whole", {mic, system, false, {}}, "save", {"finalized(12.12.2026-14.03-call)"}},
        {"incomplete and too short", {mic, system, true, full}, "discard", {"finalized(none)"}},
        {"incomplete and not saved", {mic, system, true, full}, "throw",
         {"error[error.recording.couldNotSave|[error.recording.reason.other]]", "finalized(none)"}},
        {"the library's disk is full", {mic, system, false, {}}, "full",
         {"error[error.recording.couldNotSave|[error.recording.reason.noRoom]]", "finalized(none)"}},
    };
    for (const auto& row : rows) {
        script.tracks = row.tracks;
        finalizeMode = row.finalizeMode;
        finalizeCalls.clear();
        fs::remove_all(config.libraryDir / "12.12.2026-14.03-call");
        make();
        coordinator->startManual();
        coordinator->stopRecording();
        const size_t mark = journal.size();
        runFinishing();
        EXPECT_EQ(reportsSince(mark), row.closing) << row.what;
        // The finaliser is called only when at least one track path came back.
        EXPECT_EQ(finalizeCalls.size(), row.tracks.mic || row.tracks.system ? 1u : 0u) << row.what;
        EXPECT_EQ(state(), RecordingState::idle) << row.what;
    }
    EXPECT_TRUE(log.contains("capture: no track could be written - nothing kept: " + denied.detail));
    EXPECT_TRUE(log.contains("capture: no track could be written - nothing kept: " + readOnly.detail));
    // The system's words go to the log only.
    EXPECT_TRUE(log.contains("capture: finalize FAILED: source.m4a: writing the container: No space left on device"));
}

// The fault as it was met: the temporary tracks' folder cannot be written (a
// file where it should be stops root too) while sound arrives. Neither track
// can keep anything, so the recording ends at once, without Stop, and is told
// once: nothing was kept, and why.
TEST_F(CoordinatorTest, AnUnwritableTrackFolderEndsTheRecordingAtOnceAndIsToldOnce)
{
    fs::create_directories(config.cachesDir);
    // A regular file named "sessions" blocks the real recorders from creating their track folder
    // under it.
    writeFile(config.cachesDir / "sessions", "in the way");
    const auto live = startFedRecording();
    ASSERT_TRUE(live);
    // One second of sound makes both real recorders fail. The coordinator then ends the recording
    // by itself, reaching finishing without a stop call.
    live->feedSeconds(1);
    main->runUntilIdle();
    EXPECT_EQ(state(), RecordingState::finishing);
    runFinishing();

    EXPECT_EQ(state(), RecordingState::idle);
    const Lines reports = reportsSince(0);
    ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
    // Why, in the interface's words; the system's ("Not a directory") is in the log.
    EXPECT_EQ(reports[0], "error[error.recording.notWritten|[error.recording.reason.other]]");
    EXPECT_TRUE(log.contains("capture: no track can be written -> stopping the recording: "));
    EXPECT_TRUE(log.contains("Not a directory"));
    EXPECT_EQ(reports[1], "finalized(none)");
    // No track file exists, so nothing is handed to the finaliser.
    EXPECT_TRUE(finalizeCalls.empty());
}

// What the tracks report while recording decides what the user is told, once:
// part of the call lost as soon as one track keeps something; nothing kept
// (and the recording ended) only when neither track can; nothing yet while
// a track that could not open waits for the other's news.
TEST_F(CoordinatorTest, TheTracksReportsAreToldOnceByWhatTheRecordingKeeps)
{
    const TrackLoss readOnly{"mic.m4a: Read-only file system", EROFS};
    const TrackLoss full{"system.m4a: writing: No space left on device", ENOSPC};
    const std::string incompleteReadOnly = "error[error.recording.incomplete|[error.recording.reason.readOnly]]";
    struct Row {
        std::string what;
        std::vector<TrackReport> reports;
        Lines told; // the errors while recording
        RecordingState after;
    };
    // Rows of the reports sent, the errors told while recording, and the state afterwards. A
    // failure is told only once the other track's fate is known, and it ends the recording only
    // when neither track writes.
    const std::vector<Row> rows = {
        {"neither track opens", {notOpened(Track::mic, readOnly), notOpened(Track::system, readOnly)},
         {"error[error.recording.notWritten|[error.recording.reason.readOnly]]"}, RecordingState::idle},
        {"one opens after the other failed", {notOpened(Track::mic, readOnly), opened(Track::system)},
         {incompleteReadOnly}, RecordingState::recording},
        {"one fails after the other opened", {opened(Track::system), notOpened(Track::mic, readOnly)},
         {incompleteReadOnly}, RecordingState::recording},
        {"one failed, the other not heard of", {notOpened(Track::mic, readOnly)}, {}, RecordingState::recording},
        {"both open", {opened(Track::mic), opened(Track::system)}, {}, RecordingState::recording},
        {"an open track loses audio", {opened(Track::system), lost(Track::system, full)},
         {"error[error.recording.incomplete|[error.recording.reason.noRoom]]"}, RecordingState::recording},
        // Then no track can write any longer: the recording ends, and closes
        // with what this script's tracks kept (nothing).
        {"a loss after the incomplete was told",
         {notOpened(Track::mic, readOnly), opened(Track::system), lost(Track::system, full)},
         {incompleteReadOnly, "error[error.recording.notWritten|[error.recording.reason.readOnly]]"},
         RecordingState::idle},
    };
    for (const auto& row : rows) {
        // Each row's closing returns no tracks, so a recording that ends keeps nothing.
        script.tracks = {std::nullopt, std::nullopt, true, readOnly}; // what neither track could write leaves
        make();
        coordinator->startManual();
        const size_t mark = journal.size();
        for (const auto& report : row.reports)
            script.specs.back().onTrackReport(report);
        main->runUntilIdle();
        runFinishing();
        Lines errors;
        for (const auto& line : journal.since(mark))
            if (line.starts_with("error"))
                errors.push_back(line);
        EXPECT_EQ(errors, row.told) << row.what;
        EXPECT_EQ(state(), row.after) << row.what;
    }
}

// A detected call whose recording could keep nothing: like a skip, the call
// is not offered again while it goes on, and is once it has ended. A manual
// recording arms no such wait.
TEST_F(CoordinatorTest, AnUnwritableRecordingOfACallIsNotOfferedAgainUntilTheCallEnds)
{
    const TrackLoss readOnly{"Read-only file system", EROFS};
    script.tracks = {std::nullopt, std::nullopt, true, readOnly};
    // Both tracks fail to open, so the recording ends with nothing. Afterwards it runs to idle.
    const auto neitherTrackOpens = [&] {
        for (const auto track : {Track::mic, Track::system})
            script.specs.back().onTrackReport(notOpened(track, readOnly));
        main->runUntilIdle();
        runFinishing();
        ASSERT_EQ(state(), RecordingState::idle);
    };
    make();
    confirmedRecording();
    neitherTrackOpens();
    // A detected call that kept nothing arms the same cooldown as a skip: its restart is
    // suppressed until the call ends.
    callStarted();
    EXPECT_EQ(state(), RecordingState::idle);
    EXPECT_TRUE(log.contains("capture: call start suppressed (skip cooldown)"));
    callEnded();
    callStarted();
    EXPECT_EQ(state(), RecordingState::preRoll);
    coordinator->skipRecording();
    callEnded();

    // A manual recording that keeps nothing arms no cooldown, so the next detected call is offered
    // at once.
    coordinator->startManual();
    neitherTrackOpens();
    callStarted();
    EXPECT_EQ(state(), RecordingState::preRoll);
}

// A cache disk that fills mid-call (a file-size limit stands in for it):
// neither track can write any longer, so the recording ends at once, as Stop
// ends it, keeping what was written, and the user is told so once, with the
// reason in the interface's words; no closing banner repeats it.
TEST_F(CoordinatorTest, ADiskThatFillsMidCallEndsTheRecordingAtOnceWithOneMessage)
{
    config.settings.aacBitrateKbps = 64;
    const auto live = startFedRecording();
    ASSERT_TRUE(live);
    {
        // A 64 KiB file-size limit on the process. At 8 KB a second the limit is reached after
        // about eight of the thirty seconds. The scope lifts the limit before finishing.
        test::FileSizeLimit limit(64 * 1024);
        live->feedSeconds(30);
    }
    main->runUntilIdle();
    EXPECT_EQ(state(), RecordingState::finishing) << "the recording ends without Stop";
    runFinishing();

    EXPECT_EQ(state(), RecordingState::idle);
    const Lines reports = reportsSince(0);
    ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
    EXPECT_EQ(reports[0], "error[error.recording.stopped|[error.recording.reason.noRoom]]");
    EXPECT_TRUE(log.contains("File too large"));
    EXPECT_TRUE(log.contains("capture: no track can write any longer -> stopping the recording: "));
    // "told" marks a closing report whose problem was already told while recording, so the user
    // sees only one message.
    EXPECT_EQ(reports[1], "finalized(12.12.2026-14.03-call, told)");
    ASSERT_EQ(finalizeCalls.size(), 1u);
    EXPECT_TRUE(finalizeCalls[0].meta.incomplete);
    EXPECT_TRUE(finalizeCalls[0].mic && finalizeCalls[0].system);
}

// One track that stops writing while the other writes on is told as
// incomplete once the other's news had time to come; the other failing later
// still ends the recording, without a second message while it runs.
TEST_F(CoordinatorTest, ATrackThatStopsWritingAloneIsToldIncompleteAndTheOtherEndsTheRecording)
{
    const TrackLoss full{"mic.m4a: writing: No space left on device", ENOSPC};
    script.tracks = {fs::path("/tmp/s/mic.m4a"), fs::path("/tmp/s/system.m4a"), true, full};
    make();
    coordinator->startManual();
    const auto report = script.specs.back().onTrackReport;
    report(opened(Track::mic));
    report(opened(Track::system));
    // The mic is lost after both opened, so the message waits for otherTrackNewsWait.
    report(lost(Track::mic, full));
    main->runUntilIdle();
    EXPECT_EQ(reportsSince(0), Lines{});
    main->advanceSeconds(std::chrono::duration<double>(CaptureCoordinator::otherTrackNewsWait).count());
    EXPECT_EQ(reportsSince(0), (Lines{"error[error.recording.incomplete|[error.recording.reason.noRoom]]"}));
    EXPECT_EQ(state(), RecordingState::recording);

    // The system track now also fails. No track can write, so the recording ends with no second
    // error line while it runs.
    report(lost(Track::system, {"system.m4a: writing: No space left on device", ENOSPC}));
    main->runUntilIdle();
    EXPECT_EQ(state(), RecordingState::finishing);
    runFinishing();
    EXPECT_EQ(reportsSince(0), (Lines{"error[error.recording.incomplete|[error.recording.reason.noRoom]]",
                                      "finalized(12.12.2026-14.03-call, incomplete)"}));
}

TEST_F(CoordinatorTest, FinalizeForQuitInEveryState)
{
    struct Row {
        std::string state;
        std::function<void(CoordinatorTest&)> arrange;
        bool answersAtOnce;
        std::optional<std::string> folder;
    };
    // Rows of state, whether the completion is called at once, and the folder it receives. Idle,
    // pre-roll and a finishing already under way answer at once with no folder. Recording and
    // wind-down answer after the worker has saved.
    const std::vector<Row> rows = {
        {"idle", [](CoordinatorTest&) {}, true, std::nullopt},
        {"preRoll", [](CoordinatorTest& t) { t.callStarted(); }, true, std::nullopt},
        {"recording", [](CoordinatorTest& t) { t.confirmedRecording(); }, false, "12.12.2026-14.03-call"},
        {"windDown",
         [](CoordinatorTest& t) {
             t.confirmedRecording();
             t.callEnded();
         },
         false, "12.12.2026-14.03-call"},
        {"finishing",
         [](CoordinatorTest& t) {
             t.coordinator->startManual();
             t.coordinator->stopRecording();
         },
         true, std::nullopt},
    };
    for (const auto& row : rows) {
        fs::remove_all(config.libraryDir / "12.12.2026-14.03-call");
        finalized.clear();
        make();
        row.arrange(*this);
        ASSERT_EQ(name(state()), row.state);
        std::vector<std::optional<fs::path>> answers;
        coordinator->finalizeForQuit([&](std::optional<fs::path> folder) {
            journal.add("quitCompletion");
            answers.push_back(folder);
        });
        EXPECT_EQ(answers.size(), row.answersAtOnce ? 1u : 0u) << row.state;
        const size_t mark = journal.size();
        runFinishing();
        ASSERT_EQ(answers.size(), 1u) << row.state;
        EXPECT_EQ(answers[0], row.folder ? std::optional(config.libraryDir / *row.folder) : std::nullopt) << row.state;
        EXPECT_EQ(state(), RecordingState::idle) << row.state;
        if (row.state == "finishing") { // the finishing already under way reports as usual
            EXPECT_EQ(finalized.size(), 1u);
        } else if (!row.answersAtOnce) { // the completion takes the place of onFinalized
            EXPECT_TRUE(finalized.empty()) << row.state;
            const Lines tail = journal.since(mark);
            // In the saving states, the completion takes onFinalized's place and is followed by
            // the detector reset and idle.
            EXPECT_EQ(Lines(tail.end() - 3, tail.end()), (Lines{"quitCompletion", "monitor.reset", "state(idle)"}));
        }
    }
    // Quitting in pre-roll is a skip: the cooldown holds.
    make();
    callStarted();
    // Quitting in pre-roll counts as a skip, so the cooldown suppresses the same call's restart.
    coordinator->finalizeForQuit([](auto) {});
    callStarted();
    EXPECT_EQ(state(), RecordingState::idle);
}

TEST_F(CoordinatorTest, FileSizeOfPresentAbsentAndUnreadableFiles)
{
    writeFile(dir / "track.m4a", std::string(1234, 'x'));
    fs::create_directory(dir / "folder");
    // Only a regular file gives its size. A missing path, a folder and no path at all give -1.
    EXPECT_EQ(CaptureCoordinator::fileSize(dir / "track.m4a"), 1234);
    EXPECT_EQ(CaptureCoordinator::fileSize(dir / "missing.m4a"), -1);
    EXPECT_EQ(CaptureCoordinator::fileSize(dir / "folder"), -1);
    EXPECT_EQ(CaptureCoordinator::fileSize(std::nullopt), -1);
}

// Real threads: the main loop is a serial queue, the watchdog and the
// finishing worker are the coordinator's own. While the worker is closing
// the tracks the main loop stays free.
TEST_F(CoordinatorTest, FinishingLeavesTheMainLoopFreeOnRealThreads)
{
    auto loop = std::make_shared<SerialQueue>("test.main");
    std::promise<void> closing, release;
    auto released = release.get_future().share();
    // The worker blocks in the middle of closing until the test releases it. That proves the main
    // queue still answers while the worker is busy.
    script.whileClosing = [&] {
        closing.set_value();
        released.wait();
    };
    // Set by onFinalized. The test expects exactly one report.
    std::promise<std::optional<fs::path>> done;
    loop->sync([&] {
        coordinator = std::make_unique<CaptureCoordinator>(
            config, environment(*loop, MonotonicClock::system(), nullptr, nullptr),
            CaptureCoordinator::Callbacks{
                .onFinalized = [&](std::optional<fs::path> folder, SavedRecording) { done.set_value(folder); }});
        coordinator->startMonitoring();
    });
    monitor->emit(CallDetector::Event::callStarted);
    loop->sync([&] { coordinator->confirmRecording(); });
    monitor->emit(CallDetector::Event::callEnded);
    loop->sync([&] { coordinator->stopRecording(); });
    closing.get_future().wait();
    RecordingState seen = RecordingState::idle;
    // Runs on the loop while the worker is held inside closing, and sees finishing.
    loop->sync([&] { seen = coordinator->machine().state(); }); // answers while the worker is busy
    EXPECT_EQ(seen, RecordingState::finishing);
    release.set_value();
    auto folder = done.get_future();
    ASSERT_EQ(folder.wait_for(test::patience()), std::future_status::ready);
    EXPECT_EQ(folder.get(), config.libraryDir / "12.12.2026-14.03-call");
    // The coordinator is destroyed on its own loop, after the finish has reported.
    loop->sync([&] { coordinator.reset(); });
}

// Destroying the coordinator mid-finishing waits for the files to be written.
TEST_F(CoordinatorTest, DestructionWaitsForAFinishingInProgress)
{
    auto loop = std::make_shared<SerialQueue>("test.main");
    std::promise<void> closing;
    script.whileClosing = [&] {
        // Closing takes 50 ms on the worker, so the reset below comes while finishing is still
        // running.
        closing.set_value();
        std::this_thread::sleep_for(50ms);
    };
    loop->sync([&] {
        coordinator = std::make_unique<CaptureCoordinator>(
            config, environment(*loop, MonotonicClock::system(), nullptr, nullptr), CaptureCoordinator::Callbacks{});
        coordinator->startManual();
        coordinator->stopRecording();
    });
    closing.get_future().wait();
    // Destroying the coordinator here must wait for the worker. The folder's existence afterwards
    // shows the finaliser ran to the end.
    loop->sync([&] { coordinator.reset(); });
    EXPECT_TRUE(fs::is_directory(config.libraryDir / "12.12.2026-14.03-call"));
}

} // namespace
