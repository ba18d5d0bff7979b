// The capture wiring over a fake capture coordinator and fake watchers: the
// state and prompt tables, the context action's precedence, sleep in every
// state, the call app's processes exiting (looked up again while the sound
// server has not attributed them), withdrawn banners and one capture
// coordinator per run.
#include "OstrelApp/AppActivity.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Capture/RecordingErrorKeys.hpp"
#include "OstrelApp/CaptureWiring/CaptureWiring.hpp"
#include "OstrelApp/CaptureWiring/LiveCaptureControl.hpp"
#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/SystemLog.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelPlatform/Audio/AudioProcessInfo.hpp"
#include "Support/CoordinatorFakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Tests for CaptureWiring, which the AppCoordinator builds through the surroundings' makeCapture
// hook, with fakes for the capture controller, the sleep watcher, the process-exit watcher and the
// banner backend. The fixture's makeCapture lambda keeps the Config and callbacks the wiring hands
// over, counts builds, and exposes the FakeCapture through `capture`. Tests fire that fake's
// callbacks to act as the capture coordinator, then read the wiring's calls back from the shared
// `log`. Both executors are manual, so queued work on main and worker runs only when a test steps
// them, and retries come due only when main's time is advanced. Each test calls make() before
// anything else; it records consent by default, starts the coordinator, settles the queues and
// clears the log.
struct NullViewer : FileViewer {
    void reveal(const fs::path&) override {}
};

// Allows banners with buttons (or not) and records which ones were closed.
struct RecordingBackend : test::QuietBackend {
    // When false, capabilities() offers no "actions", so a detected call cannot get banner buttons
    // and goes to the menu prompt instead.
    bool actions = true;
    // Starts at 1 and is incremented on each post, so the banner posted last always has the id
    // nextID - 1.
    std::uint32_t nextID = 1;
    std::vector<std::string> posted;
    std::vector<NotificationRequest> requests;
    std::vector<std::uint32_t> closed;
    std::set<std::string> capabilities() override
    {
        return actions ? std::set<std::string>{"body", "actions"} : std::set<std::string>{"body"};
    }
    // Completes at once with the next id, recording the category in `posted` and the whole request
    // in `requests`.
    void post(const NotificationRequest& request, PostDone done) override
    {
        posted.push_back(request.category);
        requests.push_back(request);
        done(nextID++);
    }
    void close(std::uint32_t id) override { closed.push_back(id); }
};

// Each command only appends its name to the shared log. state() returns `current`, which tests
// also set directly to change what the wiring sees without notifying it.
struct FakeCapture : CaptureControl {
    // Points at the fixture's log and is set when the wiring builds the capture.
    std::vector<std::string>* log;
    RecordingState current = RecordingState::idle;
    // The wiring's callbacks, moved in by makeCapture; tests call them to play the capture
    // coordinator's reports.
    Callbacks callbacks;
    RecordingState state() const override { return current; }
    void startMonitoring() override { log->push_back("startMonitoring"); }
    void stopMonitoring() override { log->push_back("stopMonitoring"); }
    void startManual() override { log->push_back("startManual"); }
    void confirmRecording() override { log->push_back("confirmRecording"); }
    void skipRecording() override { log->push_back("skipRecording"); }
    void stopRecording() override { log->push_back("stopRecording"); }
    void continueRecording() override { log->push_back("continueRecording"); }
    void externalAppTerminated(const std::string& id) override { log->push_back("terminated " + id); }
    void finalizeForQuit(FolderCompletion) override { log->push_back("finalizeForQuit"); }

    // As the real one: the state moves, then the report.
    void enter(RecordingState state)
    {
        current = state;
        callbacks.onStateChanged(state);
    }
};

struct FakeSleep : SleepWatching {
    // Kept so that a test calling willSleep() stands in for the system's sleep notice.
    std::function<void()> willSleep;
    // The last value the wiring asked for, checked after each state change.
    bool wanted = false;
    void setOnWillSleep(std::function<void()> handler) override { willSleep = std::move(handler); }
    void setInhibitorWanted(bool w) override { wanted = w; }
};

struct FakeExits : ProcessExitWatching {
    std::vector<int> pids;
    std::function<void()> onAllExited;
    int cancels = 0;
    // A new watch replaces any earlier pid list and handler.
    void watch(std::vector<int> p, std::function<void()> done) override
    {
        pids = std::move(p);
        onAllExited = std::move(done);
    }
    // Clearing both the list and the handler means a later exited() call fires nothing.
    void cancel() override
    {
        ++cancels;
        pids.clear();
        onAllExited = nullptr;
    }
    // One process is gone; the last one fires.
    void exited(int pid)
    {
        // Removes every copy of the pid; a pid that is not watched changes nothing.
        pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
        // The handler is cleared before it runs, so it fires once, and a handler that arms a new
        // watch from inside is not overwritten.
        if (pids.empty() && onAllExited)
            std::exchange(onAllExited, nullptr)();
    }
};

class CaptureWiringTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test's name, so concurrent runs and different
    // tests never share a tree; remove_all clears anything an earlier run left behind.
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("ostrel-wiring-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        store->settings.libraryFolderPath = (root / "Library").string();
        // System-log lines go into `systemLog` for the tests to read; the sink that was there
        // before is kept so TearDown can restore it.
        previousSink = SystemLog::setSink([this](std::string_view line) { systemLog.emplace_back(line); });
    }
    void TearDown() override
    {
        // The wiring and coordinator are destroyed before the old sink is restored and the folder
        // removed, so anything they log while going still lands in `systemLog`.
        wiring.reset();
        coordinator.reset();
        SystemLog::setSink(previousSink);
        fs::remove_all(root);
    }

    // The coordinator builds the capture only after this acceptance is in `defaults`, as the
    // no-consent test shows.
    void consent() { EULAAcceptance::recordAcceptance(defaults, std::chrono::system_clock::now()); }

    // The wiring's own surroundings: fakes throughout.
    CaptureWiring::Environment wiringEnvironment()
    {
        return CaptureWiring::Environment{
            .main = main,
            .worker = realWorker ? static_cast<Executor&>(*realWorker) : worker,
            .clock = clock,
            .strings = strings,
            .makeCapture =
                [this](CaptureCoordinator::Config c, CaptureControl::Callbacks callbacks) {
                    ++captureBuilds;
                    config = std::move(c);
                    auto fake = std::make_unique<FakeCapture>();
                    fake->callbacks = std::move(callbacks);
                    fake->log = &log;
                    capture = fake.get();
                    return CaptureWiring::MadeCapture{
                        .control = std::move(fake),
                        .callProcesses =
                            [this] {
                                ++lookups;
                                return processes;
                            },
                    };
                },
            .micAccess = [this] { return micAccess; },
            .sleep = &sleep,
            .exits = &exits,
        };
    }

    void make(bool withConsent = true)
    {
        if (withConsent)
            consent();
        // The coordinator calls this with its own surroundings; a copy is kept in `given` so the
        // required-functions test can rebuild the wiring from it.
        around.makeCapture = [this](const AppCapture::Surroundings& app) -> AppCapture& {
            given.emplace(app);
            wiring = std::make_unique<CaptureWiring>(wiringEnvironment(), app);
            return *wiring;
        };
        around.notificationBackend = &backend;
        around.fileViewer = &viewer;
        auto environment = around.environment(main, worker, clock, strings, defaults, root / "Library");
        environment.settingsStore = store;
        environment.home = root / "home";
        coordinator = around.make(std::move(environment));
        coordinator->start();
        // main, then worker, then main again lets startup work travel from main to the worker and
        // back. Clearing the log afterwards hides the startup calls such as startMonitoring.
        main.runUntilIdle();
        worker.runUntilIdle();
        main.runUntilIdle();
        log.clear();
    }

    // Each round lets one hop between the executors finish; four rounds allow a short chain of
    // hand-offs, and anything posted beyond that stays pending.
    void drain()
    {
        for (int i = 0; i < 4; ++i) {
            main.runUntilIdle();
            worker.runUntilIdle();
        }
    }
    // One retry period of the call-app lookup passes.
    void waitForTheNextLookup()
    {
        // Moving main's time forward by one retry delay makes the scheduled lookup due; drain then
        // runs it on the worker and brings its answer back to main.
        main.advance(CaptureWiring::lookupRetryDelay);
        drain();
    }
    MenuBarController& menu() { return coordinator->menu(); }
    // The batch side of the application's activity brought to `status` as
    // the transcription flow reports it (jobs, a memory wait), after a clean
    // batch; nothing writes the menu's status.
    void reportBatch(const AppStatus& status)
    {
        // batchCancelled first resets whatever an earlier row left behind, so each call starts
        // from an empty batch.
        AppActivity& activity = coordinator->activity();
        activity.batchCancelled();
        switch (status.kind) {
        case AppStatus::Case::transcribing: // one job, titled by its folder's name
            activity.jobEntered(root / "Library" / status.file);
            break;
        case AppStatus::Case::queued: // the active job ended, `count` waiting
            // count + 1 jobs are entered and job-0 ends, leaving `count` waiting: for count 2,
            // jobs 0, 1 and 2 enter and jobs 1 and 2 remain.
            for (std::int64_t i = 0; i <= status.count; ++i)
                activity.jobEntered(root / "Library" / ("job-" + std::to_string(i)));
            activity.jobEnded(root / "Library" / "job-0");
            activity.refreshBatch();
            break;
        case AppStatus::Case::waitingForMemory:
            activity.jobEntered(root / "Library" / "job");
            activity.memoryWaitChanged(true);
            break;
        // Any other kind only cancels, which leaves the batch side idle.
        default: break;
        }
    }
    bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }

    fs::path root;
    // Before `around`, so they outlive it: its service client's thread may still
    // post a completion to `main` while the client is being destroyed.
    ManualExecutor main;
    // Runs the call-app lookups unless `realWorker` is set.
    ManualExecutor worker;
    test::QuietSurroundings around;
    // A reference into the surroundings' log, so the coordinator's fakes and FakeCapture append to
    // the same list.
    std::vector<std::string>& log = around.log;
    std::vector<std::string> systemLog;
    SystemLog::Sink previousSink;
    ManualWallClock clock;
    AppStrings strings = AppStrings::loadBundled("en");
    InMemoryUserDefaults defaults;
    // Shared with the coordinator through environment.settingsStore, so settings a test changes
    // after make() are the ones the coordinator reads.
    std::shared_ptr<test::FixedSettingsStore> store = std::make_shared<test::FixedSettingsStore>();
    RecordingBackend backend;
    NullViewer viewer;
    FakeSleep sleep;
    FakeExits exits;
    // Returned by the wiring's micAccess; a test sets it to 0 to play a refused microphone.
    int micAccess = CaptureWiring::micAuthorized;
    // What the lookup answers; nullopt means no call app is attributed yet.
    std::optional<CallProcesses> processes;
    int lookups = 0;
    int captureBuilds = 0;
    // The Config passed to the most recent capture build.
    CaptureCoordinator::Config config;
    FakeCapture* capture = nullptr;
    // When set, the process lookup runs on this thread instead of `worker`.
    std::unique_ptr<SerialQueue> realWorker;
    std::unique_ptr<AppCoordinator> coordinator;
    std::unique_ptr<CaptureWiring> wiring;
    std::optional<AppCapture::Surroundings> given; // what the coordinator handed the wiring
};

// The capture's error reports reach the banner as the application's texts,
// formatted with the error's description, never as their keys.
TEST_F(CaptureWiringTest, CaptureErrorsAreShownInTheApplicationsWords)
{
    make();
    // The localizer in the Config must format a key with the error's description, and a key with
    // no description must give the table's own text, which differs from the key itself.
    ASSERT_TRUE(config.localize);
    EXPECT_EQ(config.localize(RecordingErrorKeys::couldNotSave, "disk full"),
              "The recording could not be saved: disk full");
    EXPECT_EQ(config.localize(RecordingErrorKeys::couldNotStart, "tap refused"),
              "The recording could not start: tap refused");
    EXPECT_EQ(config.localize(RecordingErrorKeys::noAudio, std::nullopt), strings.text(RecordingErrorKeys::noAudio));
    EXPECT_NE(strings.text(RecordingErrorKeys::noAudio), RecordingErrorKeys::noAudio);
    EXPECT_EQ(config.localize(RecordingErrorKeys::notWritten, "Permission denied"),
              "Nothing was kept: Ostrel could not write the recording to its temporary folder (Permission denied).");
}

// A recording that could not be written is told with the reason in the
// interface's own words and language (the coordinator formats the key with
// the reason's text), never with the system's or the C++ library's words.
TEST_F(CaptureWiringTest, AWriteFailureIsToldByItsReasonInTheInterfacesLanguage)
{
    struct Row {
        const char* language;
        std::string_view key;
        int error;
        std::string banner;
    };
    const Row rows[] = {
        {"en", RecordingErrorKeys::notWritten, EROFS,
         "Nothing was kept: Ostrel could not write the recording to its temporary folder (the disk is read-only)."},
        {"en", RecordingErrorKeys::incomplete, ENOSPC,
         "Ostrel could not write the recording to disk (there is no room left on the disk); part or all of it will be lost."},
        {"en", RecordingErrorKeys::notWritten, EACCES,
         "Nothing was kept: Ostrel could not write the recording to its temporary folder (Ostrel has no permission to "
         "write there)."},
        {"en", RecordingErrorKeys::notWritten, ENOTDIR,
         "Nothing was kept: Ostrel could not write the recording to its temporary folder (the system refused the "
         "write; the log has the details)."},
        {"ru", RecordingErrorKeys::notWritten, EROFS,
         "Ничего не сохранено: Ostrel не удалось записать звук во временную папку (диск доступен только для чтения)."},
        {"ru", RecordingErrorKeys::incomplete, EDQUOT,
         "Ostrel не удаётся записать звук на диск (на диске не осталось места); запись будет потеряна частично или "
         "полностью."},
        {"en", RecordingErrorKeys::stopped, ENOSPC,
         "Ostrel stopped the recording: it could not be written to disk (there is no room left on the disk). What was "
         "recorded until then is saved."},
        {"ru", RecordingErrorKeys::stopped, EFBIG,
         "Ostrel остановил запись: её не удаётся записать на диск (на диске не осталось места). Записанное до этого "
         "момента сохранено."},
        {"en", RecordingErrorKeys::couldNotSave, ENOSPC,
         "The recording could not be saved: there is no room left on the disk"},
        {"ru", RecordingErrorKeys::couldNotSave, ENOSPC, "Не удалось сохранить запись: на диске не осталось места"},
    };
    // Each row loads its language's bundled table. The errno's reason key is localized first with
    // no detail, and that text becomes the detail of the outer key. Going by the rows, EDQUOT and
    // EFBIG give the same wording as ENOSPC, and ENOTDIR gives the generic refusal.
    for (const auto& row : rows) {
        const AppStrings table = AppStrings::loadBundled(row.language);
        const auto localize = CaptureWiring::localizer(table);
        EXPECT_EQ(localize(row.key, localize(RecordingErrorKeys::reasonKey(row.error), std::nullopt)), row.banner)
            << row.language << " " << row.error;
    }
}

// The banner that closes a saved recording says whether it is whole; a
// recording that kept nothing closes with its error alone, and so does one
// that ended because no track could write any longer (its error said what
// it keeps).
TEST_F(CaptureWiringTest, TheSavedBannerSaysWhenTheRecordingIsIncomplete)
{
    struct Row {
        const char* what;
        bool saved;
        SavedRecording kept;
        std::vector<std::string> titles; // of the banners about the recording
    };
    const Row rows[] = {
        {"whole", true, SavedRecording::whole, {"Recording saved"}},
        {"incomplete", true, SavedRecording::incomplete, {"Incomplete recording saved"}},
        {"nothing kept", false, SavedRecording::incomplete, {}},
        {"ended as no track could write", true, SavedRecording::alreadyTold, {}},
    };
    // Each row finalizes a different folder. Only rows marked as saved create their folder; the
    // others finalize with nullopt.
    make();
    int recordings = 0;
    for (const auto& row : rows) {
        backend.requests.clear();
        const fs::path folder = root / "Library" / ("12.12.2026-14.03-call-" + std::to_string(++recordings));
        if (row.saved)
            fs::create_directories(folder);
        capture->callbacks.onFinalized(row.saved ? std::optional(folder) : std::nullopt, row.kept);
        drain();
        std::vector<std::string> titles;
        for (const auto& request : backend.requests) {
            // "ecording" matches both "Recording" and "recording", so only the banners about the
            // recording are kept.
            if (request.title.find("ecording") == std::string::npos)
                continue;
            titles.push_back(request.title);
            // An incomplete recording has its own body; every other kept value uses the saved
            // body.
            EXPECT_EQ(request.body, strings.text(row.kept == SavedRecording::incomplete ? "notif.recordingIncomplete.body"
                                                                : "notif.recordingSaved.body"))
                << row.what;
        }
        EXPECT_EQ(titles, row.titles) << row.what;
    }
}

TEST_F(CaptureWiringTest, ConsentBuildsOneCaptureCoordinatorThatMonitorsWithTheCoordinatorsFolders)
{
    make();
    ASSERT_NE(capture, nullptr);
    // The coordinator's capture is the very fake the wiring built, and both folders come from the
    // coordinator.
    EXPECT_EQ(coordinator->capture(), capture);
    EXPECT_EQ(captureBuilds, 1);
    EXPECT_EQ(config.cachesDir, coordinator->cachesRoot());
    EXPECT_EQ(config.libraryDir, root / "Library");
    ASSERT_TRUE(config.libraryDirProvider);
    EXPECT_EQ(config.libraryDirProvider(), root / "Library");

    // Consent reported again builds nothing more.
    coordinator->activateFunctionalityIfNeeded();
    coordinator->activateFunctionalityIfNeeded();
    EXPECT_EQ(captureBuilds, 1);
}

// A part left unset would swallow what capture sends it (a finished
// recording never transcribed): the wiring refuses to be made without it.
TEST_F(CaptureWiringTest, EveryFunctionOfTheApplicationItReachesIsRequired)
{
    make();
    ASSERT_TRUE(given);
    // An unchanged copy of the surroundings is accepted, which shows that each failure below comes
    // from its own blanked field.
    EXPECT_NO_THROW(CaptureWiring(wiringEnvironment(), *given));
    using Blank = void (*)(AppCapture::Surroundings&);
    const std::pair<const char*, Blank> rows[] = {
        {"libraryRoot", [](AppCapture::Surroundings& app) { app.libraryRoot = nullptr; }},
        {"capture", [](AppCapture::Surroundings& app) { app.capture = nullptr; }},
        {"consentRecorded", [](AppCapture::Surroundings& app) { app.consentRecorded = nullptr; }},
        {"showWelcome", [](AppCapture::Surroundings& app) { app.showWelcome = nullptr; }},
        {"cancelTranscription", [](AppCapture::Surroundings& app) { app.cancelTranscription = nullptr; }},
        {"sessionFinalized", [](AppCapture::Surroundings& app) { app.sessionFinalized = nullptr; }},
    };
    for (const auto& [name, blank] : rows) {
        AppCapture::Surroundings app = *given;
        blank(app);
        // Reaching ADD_FAILURE means construction did not throw. The invalid_argument that is
        // thrown must name the missing field.
        try {
            CaptureWiring refused(wiringEnvironment(), app);
            ADD_FAILURE() << name << " unset was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
}

TEST_F(CaptureWiringTest, WithoutConsentThereIsNoCaptureUntilItIsRecorded)
{
    make(false);
    EXPECT_EQ(captureBuilds, 0);
    // Before consent, the context action opens onboarding and calls nothing on a capture, since
    // none exists.
    wiring->contextAction();
    EXPECT_EQ(log, std::vector<std::string>{"onboarding welcome"});
    consent();
    coordinator->activateFunctionalityIfNeeded();
    coordinator->activateFunctionalityIfNeeded();
    EXPECT_EQ(captureBuilds, 1);
    EXPECT_TRUE(logged("startMonitoring"));
}

TEST_F(CaptureWiringTest, ANameIsTakenWhenAFileOrFolderOfThatNameIsInTheLibrary)
{
    make();
    // Both a folder and a plain file count as taken names.
    fs::create_directories(root / "Library" / "2026-12-12 10-00");
    std::ofstream(root / "Library" / "a file") << "x";
    ASSERT_TRUE(config.sessionNameTaken);
    EXPECT_TRUE(config.sessionNameTaken("2026-12-12 10-00"));
    EXPECT_TRUE(config.sessionNameTaken("a file"));
    EXPECT_FALSE(config.sessionNameTaken("2026-12-12 10-00-2"));
}

TEST_F(CaptureWiringTest, TwoRecordingsInOneMinuteGiveTheSecondTheSuffix2)
{
    make();
    ASSERT_TRUE(config.sessionNameTaken);
    const std::string base = "12.12.2026-14.03-call";
    // A free base name is used as is; once a folder of that name exists, the next free name gets
    // "-2".
    EXPECT_EQ(SessionPathBuilder::uniqueFolderName(base, config.sessionNameTaken), base);
    fs::create_directories(root / "Library" / base);
    EXPECT_EQ(SessionPathBuilder::uniqueFolderName(base, config.sessionNameTaken), base + "-2");
}

TEST_F(CaptureWiringTest, StateTableSetsStatusAndClearsThePromptOnlyWhereItShould)
{
    make();
    // A fixed clock lets the recording rows expect `at` as their start time.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    clock.set(at);
    struct Row {
        RecordingState state;
        AppStatus status;
        bool clearsPrompt;
    };
    const std::vector<Row> rows = {
        {RecordingState::idle, AppStatus::idle(), true},
        {RecordingState::preRoll, AppStatus::preRoll(), false},
        {RecordingState::recording, AppStatus::recording(at, "call"), true},
        {RecordingState::windDown, AppStatus::windDown(), false},
        {RecordingState::recordingManual, AppStatus::recording(at, "call"), true},
        {RecordingState::finishing, AppStatus::transcribing(0, 1, "call", 0), false},
    };
    for (const Row& row : rows) {
        // The prompt is reset before every row, so each row shows only its own effect on it.
        menu().setPrompt(MenuPrompt::recordCall);
        capture->enter(row.state);
        EXPECT_EQ(menu().status(), row.status) << static_cast<int>(row.state);
        EXPECT_EQ(menu().prompt(), row.clearsPrompt ? MenuPrompt::none : MenuPrompt::recordCall)
            << static_cast<int>(row.state);
    }
}

TEST_F(CaptureWiringTest, TheStartTimeIsTakenAnewWhenWindDownReturnsToRecording)
{
    make();
    const auto first = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    clock.set(first);
    capture->enter(RecordingState::recording);
    capture->enter(RecordingState::windDown);
    // The clock moves 40 s during wind-down, and returning to recording must show the new start
    // time, not `first`.
    clock.set(first + std::chrono::seconds(40));
    capture->enter(RecordingState::recording);
    EXPECT_EQ(menu().status(), AppStatus::recording(first + std::chrono::seconds(40), "call"));
}

TEST_F(CaptureWiringTest, PromptAnswersFollowTheMenuStatusAndAlwaysClearThePrompt)
{
    make();
    struct Row {
        AppStatus status;
        std::vector<std::string> yes;
        std::vector<std::string> no;
    };
    const std::vector<Row> rows = {
        {AppStatus::preRoll(), {"confirmRecording"}, {"skipRecording"}},
        {AppStatus::recording(clock.now(), "call"), {"stopRecording"}, {}},
        {AppStatus::windDown(), {"stopRecording"}, {"continueRecording"}},
        {AppStatus::idle(), {}, {}},
        {AppStatus::queued(2), {}, {}},
        {AppStatus::transcribing(0, 1, "call", 0), {}, {}},
    };
    for (const Row& row : rows) {
        // The status comes about as in the application: capture reports its
        // state, then the flow its batch. The capture's state then disagrees
        // on purpose: the status decides.
        const auto kind = row.status.kind;
        const bool batch = kind == AppStatus::Case::queued || kind == AppStatus::Case::transcribing;
        // Capture's state is entered first and the batch reported after it, as in the application;
        // queued and transcribing rows get a batch, the others an idle one.
        capture->enter(kind == AppStatus::Case::preRoll    ? RecordingState::preRoll
                       : kind == AppStatus::Case::recording ? RecordingState::recording
                       : kind == AppStatus::Case::windDown  ? RecordingState::windDown
                                                            : RecordingState::idle);
        reportBatch(batch ? row.status : AppStatus::idle());
        ASSERT_EQ(menu().status(), row.status);
        // The capture's state is then set to idle without notifying, so the answers below can only
        // follow the menu status.
        capture->current = RecordingState::idle;
        menu().setPrompt(MenuPrompt::stopRecording);
        log.clear();
        wiring->promptYes();
        EXPECT_EQ(log, row.yes) << row.status.spec(clock.now());
        EXPECT_EQ(menu().prompt(), MenuPrompt::none);
        menu().setPrompt(MenuPrompt::stopRecording);
        log.clear();
        wiring->promptNo();
        EXPECT_EQ(log, row.no) << row.status.spec(clock.now());
        EXPECT_EQ(menu().prompt(), MenuPrompt::none);
    }
}

TEST_F(CaptureWiringTest, PromptAnswersWithoutCaptureOnlyClearThePrompt)
{
    make(false);
    menu().setStatus(AppStatus::preRoll());
    menu().setPrompt(MenuPrompt::recordCall);
    wiring->promptYes();
    EXPECT_EQ(menu().prompt(), MenuPrompt::none);
    EXPECT_TRUE(log.empty());
}

TEST_F(CaptureWiringTest, ContextActionByRecordingState)
{
    make();
    const std::vector<std::pair<RecordingState, std::vector<std::string>>> rows = {
        {RecordingState::idle, {"startManual"}},
        {RecordingState::preRoll, {"confirmRecording"}},
        {RecordingState::recording, {"stopRecording"}},
        {RecordingState::windDown, {"stopRecording"}},
        {RecordingState::recordingManual, {"stopRecording"}},
        {RecordingState::finishing, {}},
    };
    for (const auto& [state, expected] : rows) {
        // An idle status means no batch takes precedence, so the action depends on the recording
        // state alone; finishing calls nothing.
        menu().setStatus(AppStatus::idle());
        capture->current = state;
        log.clear();
        wiring->contextAction();
        EXPECT_EQ(log, expected) << static_cast<int>(state);
    }
}

TEST_F(CaptureWiringTest, ContextActionCancelsATranscriptionBeforeLookingAtTheRecording)
{
    make();
    for (const AppStatus& status :
         {AppStatus::transcribing(0, 1, "call", 0), AppStatus::queued(1), AppStatus::waitingForMemory()}) {
        for (RecordingState state : {RecordingState::recording, RecordingState::preRoll, RecordingState::idle}) {
            // The batch reports after capture, so its status is the one shown; the context action
            // must then cancel the batch and call nothing on the capture.
            capture->enter(state); // the batch reports after capture: its status shows
            reportBatch(status);
            ASSERT_EQ(menu().status(), status);
            log.clear();
            wiring->contextAction();
            EXPECT_TRUE(log.empty()) << status.spec(clock.now()); // no capture call: the batch was cancelled instead
        }
    }
}

// A call recorded during an import ends: capture's return to idle and the
// import's next progress reach the main thread in either order. The batch
// shows whichever comes first, without waiting for the flow's own next turn.
TEST_F(CaptureWiringTest, ACallEndingDuringAnImportShowsTheBatchWhicheverReportComesFirst)
{
    make();
    TranscriptionFlow& flow = coordinator->flow();
    for (bool captureFirst : {true, false}) {
        SCOPED_TRACE(captureFirst ? "capture first" : "progress first");
        // Cancelling first gives each pass a fresh batch.
        flow.cancelTranscription();
        const auto import = flow.enterTranscription(root / "Library" / "05.03.2024-14.30-dropped-Talk");
        flow.transcriptionProgress(import, 0.4);
        capture->enter(RecordingState::recording);
        capture->enter(RecordingState::finishing);
        // While the call is finishing, the status shows the call being transcribed, not the
        // import.
        EXPECT_EQ(menu().status(), AppStatus::transcribing(0, 1, "call", 0));
        const fs::path call = root / "Library" / (captureFirst ? "05.03.2024-15.10-recorded" : "05.03.2024-16.10-recorded");
        fs::create_directories(call);
        capture->callbacks.onFinalized(call, SavedRecording::whole);
        if (captureFirst) {
            capture->enter(RecordingState::idle);
            flow.transcriptionProgress(import, 0.6);
        } else {
            flow.transcriptionProgress(import, 0.6);
            capture->enter(RecordingState::idle);
        }
        // Either order ends the same way: two jobs, the import and the finalized call, titled
        // "Talk" from the import's folder, with 0.6 progress shown as 60.
        EXPECT_EQ(menu().status(), AppStatus::transcribing(0, 2, "Talk", 60)) << menu().status().spec(clock.now());
        EXPECT_TRUE(coordinator->activity().batchUnfinished());
    }
}

TEST_F(CaptureWiringTest, ContextActionWithoutMicrophoneAccessLogsTheStatusAndOpensOnboarding)
{
    make();
    // 0 is not micAuthorized, so the action logs that status and opens onboarding.
    micAccess = 0;
    wiring->contextAction();
    EXPECT_EQ(log, std::vector<std::string>{"onboarding welcome"});
    ASSERT_EQ(systemLog.size(), 1u);
    EXPECT_EQ(systemLog[0], "Ostrel: mic not authorized (status 0); opening onboarding instead of recording");
}

TEST_F(CaptureWiringTest, ErrorsGoToTheSystemLogAndBecomeANotification)
{
    make();
    capture->callbacks.onError("disk full");
    // The banner is posted only once main runs; the category "transcript_error" shows that the
    // error became a notification.
    main.runUntilIdle();
    ASSERT_EQ(systemLog.size(), 1u);
    EXPECT_EQ(systemLog[0], "Ostrel: capture/recording error: disk full");
    EXPECT_NE(std::find(backend.posted.begin(), backend.posted.end(), "transcript_error"), backend.posted.end());
}

TEST_F(CaptureWiringTest, ConsentReminderOnlyWhenTheSettingIsOn)
{
    make();
    // The setting is read when the reminder is due, so changing it in the store between the two
    // calls takes effect.
    store->settings.recordingConsentReminder = false;
    const auto before = backend.posted.size();
    capture->callbacks.onConsentReminderDue();
    main.runUntilIdle();
    EXPECT_EQ(backend.posted.size(), before);
    store->settings.recordingConsentReminder = true;
    capture->callbacks.onConsentReminderDue();
    main.runUntilIdle();
    EXPECT_EQ(backend.posted.size(), before + 1);
}

TEST_F(CaptureWiringTest, CallBannersAreWithdrawnWhenTheirPhaseEnds)
{
    make();
    capture->enter(RecordingState::preRoll);
    capture->callbacks.onCallDetected();
    main.runUntilIdle();
    ASSERT_FALSE(backend.posted.empty());
    // post hands out nextID and then increments it, so the banner just posted is nextID - 1.
    const std::uint32_t detected = backend.nextID - 1;
    capture->enter(RecordingState::recording);
    main.runUntilIdle();
    EXPECT_NE(std::find(backend.closed.begin(), backend.closed.end(), detected), backend.closed.end());

    capture->enter(RecordingState::windDown);
    capture->callbacks.onCallEnded();
    main.runUntilIdle();
    const std::uint32_t ended = backend.nextID - 1;
    // The call-ended banner stays during wind-down and is withdrawn only when finishing begins.
    EXPECT_EQ(std::find(backend.closed.begin(), backend.closed.end(), ended), backend.closed.end());
    capture->enter(RecordingState::finishing);
    main.runUntilIdle();
    EXPECT_NE(std::find(backend.closed.begin(), backend.closed.end(), ended), backend.closed.end());
}

TEST_F(CaptureWiringTest, WithoutButtonsTheCallGoesToTheMenuPrompt)
{
    backend.actions = false;
    make();
    capture->enter(RecordingState::preRoll);
    capture->callbacks.onCallDetected();
    main.runUntilIdle();
    // Without banner buttons, a detected call sets the menu's record-call prompt, and answering
    // yes confirms the recording.
    EXPECT_EQ(menu().prompt(), MenuPrompt::recordCall);
    wiring->promptYes();
    EXPECT_EQ(log, std::vector<std::string>{"confirmRecording"});
    capture->enter(RecordingState::recording);
    EXPECT_EQ(menu().prompt(), MenuPrompt::none);
    EXPECT_EQ(menu().status().kind, AppStatus::Case::recording);
    EXPECT_EQ(menu().status().recordingKind, "call");
}

TEST_F(CaptureWiringTest, SleepIsQueuedAndActsByTheStateAtThatMoment)
{
    make();
    // The wiring registers its sleep handler when it is built.
    ASSERT_TRUE(sleep.willSleep);
    const std::vector<std::pair<RecordingState, std::vector<std::string>>> rows = {
        {RecordingState::idle, {}},
        {RecordingState::preRoll, {"skipRecording"}},
        {RecordingState::recording, {"stopRecording"}},
        {RecordingState::windDown, {"stopRecording"}},
        {RecordingState::recordingManual, {"stopRecording"}},
        {RecordingState::finishing, {}},
    };
    for (const auto& [state, expected] : rows) {
        capture->current = state;
        log.clear();
        sleep.willSleep();
        // The notice only queues the work; it acts once main runs, using the state at that moment,
        // not the state when the notice came.
        EXPECT_TRUE(log.empty()) << "ran inside the notice";
        main.runUntilIdle();
        EXPECT_EQ(log, expected) << static_cast<int>(state);
    }
}

TEST_F(CaptureWiringTest, TheInhibitorIsWantedInPreRollAndWhileARecordingExists)
{
    make();
    const std::vector<std::pair<RecordingState, bool>> rows = {
        {RecordingState::preRoll, true},  {RecordingState::recording, true}, {RecordingState::windDown, true},
        {RecordingState::finishing, false}, {RecordingState::recordingManual, true}, {RecordingState::idle, false},
    };
    for (const auto& [state, wanted] : rows) {
        capture->enter(state);
        // The inhibitor is released in finishing and in idle, and wanted in the other states.
        EXPECT_EQ(sleep.wanted, wanted) << static_cast<int>(state);
    }
}

TEST_F(CaptureWiringTest, TheCallAppEndsTheRecordingOnlyWhenItsLastProcessHasExited)
{
    make();
    // The lookup answers three processes when recording starts.
    processes = CallProcesses{"us.zoom.xos", {101, 102, 103}};
    capture->enter(RecordingState::recording);
    drain();
    ASSERT_EQ(exits.pids, (std::vector<int>{101, 102, 103}));
    // Two of the three exiting must not end the recording.
    exits.exited(102);
    exits.exited(101);
    drain();
    EXPECT_FALSE(logged("terminated us.zoom.xos"));
    exits.exited(103);
    // The last exit only posts to main; the terminate call appears after draining.
    EXPECT_FALSE(logged("terminated us.zoom.xos")) << "runs on the main executor";
    drain();
    EXPECT_EQ(log, std::vector<std::string>{"terminated us.zoom.xos"});
}

TEST_F(CaptureWiringTest, TheExitWatchStopsWithTheRecordingAndIgnoresALateLookup)
{
    make();
    processes = CallProcesses{"us.zoom.xos", {101}};
    capture->enter(RecordingState::recording);
    main.runUntilIdle();
    // The worker has answered, but the answer is still queued on main when recording ends; that
    // answer must not arm a watch.
    worker.runUntilIdle(); // the answer is on its way back
    capture->enter(RecordingState::finishing);
    drain();
    EXPECT_TRUE(exits.pids.empty());
    EXPECT_FALSE(exits.onAllExited);

    // Wind-down keeps the watch; leaving for finishing cancels it.
    capture->enter(RecordingState::recording);
    drain();
    // Wind-down keeps the watch armed, and leaving for finishing cancels it at once.
    capture->enter(RecordingState::windDown);
    EXPECT_EQ(exits.pids, std::vector<int>{101});
    capture->enter(RecordingState::finishing);
    EXPECT_TRUE(exits.pids.empty());
}

TEST_F(CaptureWiringTest, NoAttributedAppMeansNoWatch)
{
    make();
    processes.reset();
    capture->enter(RecordingState::recordingManual);
    drain();
    EXPECT_FALSE(exits.onAllExited);
    // The lookup is tried a bounded number of times, then given up.
    for (int i = 0; i < 2 * CaptureWiring::lookupAttempts; ++i)
        waitForTheNextLookup();
    EXPECT_EQ(lookups, CaptureWiring::lookupAttempts);
    EXPECT_FALSE(exits.onAllExited);
    EXPECT_EQ(main.pending(), 0);
}

// A call answered at once records before the sound server has attributed it.
TEST_F(CaptureWiringTest, ALookupThatFindsNothingYetIsTriedAgainUntilTheCallAppsProcessesAppear)
{
    make();
    processes.reset();
    capture->enter(RecordingState::recording);
    drain();
    // The first lookup runs when recording starts; each retry period adds one more.
    EXPECT_EQ(lookups, 1);
    waitForTheNextLookup();
    waitForTheNextLookup();
    EXPECT_EQ(lookups, 3);
    EXPECT_FALSE(exits.onAllExited);

    processes = CallProcesses{"us.zoom.xos", {101, 102}};
    waitForTheNextLookup();
    ASSERT_EQ(exits.pids, (std::vector<int>{101, 102}));
    for (int i = 0; i < 5; ++i)
        waitForTheNextLookup();
    // The fourth lookup armed the watch, and the five further periods add no lookups.
    EXPECT_EQ(lookups, 4) << "no lookup once the watch is armed";

    exits.exited(101);
    exits.exited(102);
    drain();
    EXPECT_EQ(log, std::vector<std::string>{"terminated us.zoom.xos"});
}

TEST_F(CaptureWiringTest, RetriesAreAbandonedWhenTheRecordingEnds)
{
    make();
    processes.reset();
    capture->enter(RecordingState::recording);
    drain();
    // Only the worker runs here, so the second empty answer is still queued on main when recording
    // ends.
    main.advance(CaptureWiring::lookupRetryDelay);
    worker.runUntilIdle();
    ASSERT_EQ(lookups, 2); // and its empty answer is on its way back
    capture->enter(RecordingState::finishing);
    processes = CallProcesses{"us.zoom.xos", {101}};
    for (int i = 0; i < 5; ++i)
        waitForTheNextLookup();
    EXPECT_EQ(lookups, 2);
    EXPECT_FALSE(exits.onAllExited);

    // A later recording starts its own lookups, and a retry left from an
    // earlier recording does not add to them.
    processes.reset();
    capture->enter(RecordingState::recording);
    drain();
    capture->enter(RecordingState::finishing);
    capture->enter(RecordingState::recording);
    drain();
    EXPECT_EQ(lookups, 4);
    processes = CallProcesses{"us.zoom.xos", {101}};
    waitForTheNextLookup();
    EXPECT_EQ(lookups, 5) << "one retry chain, the current recording's";
    EXPECT_EQ(exits.pids, std::vector<int>{101});
}

// The lookup on a thread of its own (run under the thread sanitizer too): its
// answer is taken on the main executor, and a wiring destroyed while a
// lookup runs takes no answer.
TEST_F(CaptureWiringTest, TheLookupRunsOffTheMainThreadAndAnswersOnIt)
{
    // A real thread runs the lookup, so the answer has to cross threads to reach main.
    realWorker = std::make_unique<SerialQueue>("test.lookup");
    make();
    processes = CallProcesses{"us.zoom.xos", {101, 102}};
    capture->enter(RecordingState::recording);
    // Syncing an empty block returns once the queue has run the earlier lookup.
    realWorker->sync([] {}); // the lookup has run and posted its answer
    EXPECT_FALSE(exits.onAllExited) << "armed off the main executor";
    main.runUntilIdle();
    EXPECT_EQ(exits.pids, (std::vector<int>{101, 102}));

    capture->enter(RecordingState::finishing);
    capture->enter(RecordingState::recording); // a lookup is on its way
    // The wiring is destroyed while a lookup is in flight; its answer, run on main afterwards,
    // must not arm a watch.
    wiring.reset();
    realWorker->sync([] {});
    main.runUntilIdle();
    EXPECT_EQ(lookups, 2);
    EXPECT_FALSE(exits.onAllExited);
}

TEST_F(CaptureWiringTest, CallbacksAfterTheWiringIsGoneDoNothing)
{
    make();
    // The callbacks are copied before the wiring goes, so they can still be called after; they
    // must change neither the status nor the system log.
    auto callbacks = capture->callbacks;
    menu().setStatus(AppStatus::windDown());
    wiring.reset();
    callbacks.onStateChanged(RecordingState::idle);
    callbacks.onError("late");
    EXPECT_EQ(menu().status(), AppStatus::windDown());
    EXPECT_TRUE(systemLog.empty());
}

TEST(CallProcessesTest, TheFamilyTakesEveryProcessWhoseIdentifierBelongsToIt)
{
    // The snapshot holds a duplicate stream, an identifier that extends the family's, another app,
    // an empty identifier, and a helper of a different vendor app.
    const std::vector<AudioProcessInfo> snapshot = {
        {.pid = 10, .appId = "us.zoom.xos"},
        {.pid = 11, .appId = "us.zoom.xos.audio"}, // extends the known identifier
        {.pid = 10, .appId = "us.zoom.xos"},       // a second stream of the same process
        {.pid = 12, .appId = "org.mozilla.firefox"},
        {.pid = 13, .appId = ""},
        {.pid = 20, .appId = "io.aircall.workspace.helper"},
    };
    const auto zoom = LiveCaptureControl::processesOfFamily("us.zoom.xos", snapshot);
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->appId, "us.zoom.xos");
    // The duplicate pid 10 appears once, and pid 11 joins through its extended identifier.
    EXPECT_EQ(zoom->pids, (std::vector<int>{10, 11}));
    // The asked identifier need not prefix the process's own: io.aircall.phone takes
    // io.aircall.workspace.helper.
    const auto aircall = LiveCaptureControl::processesOfFamily("io.aircall.phone", snapshot);
    ASSERT_TRUE(aircall);
    EXPECT_EQ(aircall->pids, std::vector<int>{20});
    EXPECT_FALSE(LiveCaptureControl::processesOfFamily("com.skype.skype", snapshot));
    // An empty family identifier finds nothing, even though pid 13 has an empty identifier.
    EXPECT_FALSE(LiveCaptureControl::processesOfFamily("", snapshot));
}

} // namespace
