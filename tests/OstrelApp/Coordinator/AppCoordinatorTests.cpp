// The coordinator over fakes and manual executors: the launch cases, quit in
// every recording state with the one reply, consent gates, the menu and
// notification wiring, the main menu, the activation policy and fronting.
#include "OstrelApp/AppActivation.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/Coordinator/AppMain.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/MainMenu.hpp"
#include "OstrelApp/NotificationBackend.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "Support/CoordinatorFakes.hpp"
#include "Support/FakeService.hpp"
#include "Support/HeldReads.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

struct LoggingViewer : FileViewer {
    std::vector<std::string>* log;
    void reveal(const fs::path& path) override { log->push_back("reveal " + path.string()); }
};

struct LoggingPresenter : test::NullPresenter {
    std::vector<std::string>* log;
    void install() override { log->push_back("install"); }
};

struct FakeCapture : CaptureControl {
    std::vector<std::string>* log;
    RecordingState current = RecordingState::idle;
    FolderCompletion quitCompletion;
    RecordingState state() const override { return current; }
    void startMonitoring() override { log->push_back("startMonitoring"); }
    void stopMonitoring() override { log->push_back("stopMonitoring"); }
    void startManual() override { log->push_back("startManual"); }
    void externalAppTerminated(const std::string& appId) override { log->push_back("terminated " + appId); }
    void confirmRecording() override { log->push_back("confirmRecording"); }
    void skipRecording() override { log->push_back("skipRecording"); }
    void stopRecording() override { log->push_back("stopRecording"); }
    void continueRecording() override { log->push_back("continueRecording"); }
    void finalizeForQuit(FolderCompletion completion) override
    {
        log->push_back("finalizeForQuit");
        quitCompletion = std::move(completion);
    }
};

// The language the status menu stores reaches the log, as the menu's choice.
struct LanguageLoggingStore : test::FixedSettingsStore {
    std::vector<std::string>* log = nullptr;
    void save(const OstrelSettings& s) override
    {
        if (s.language != settings.language)
            log->push_back("setLanguage " + s.language);
        FixedSettingsStore::save(s);
    }
};

class CoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("ostrel-coordinator-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        viewer.log = &log;
        store->log = &log;
        store->settings.libraryFolderPath = (root / "Library").string();
        around.fileViewer = &viewer;
        around.resumption = &around.seams;
        around.seams.makeCapture = [this] {
            auto capture = std::make_unique<FakeCapture>();
            capture->log = &log;
            capture->current = captureState;
            this->capture = capture.get();
            return std::unique_ptr<CaptureControl>(std::move(capture));
        };
    }
    void TearDown() override { fs::remove_all(root); }

    void consent() { EULAAcceptance::recordAcceptance(defaults, std::chrono::system_clock::now()); }

    AppCoordinator& make()
    {
        auto environment = around.environment(main, worker, clock, strings, defaults, root / "Library");
        environment.settingsStore = store;
        environment.makePresenter = [this](MenuBarController&) {
            auto p = std::make_unique<LoggingPresenter>();
            p->log = &log;
            return std::unique_ptr<TrayPresenter>(std::move(p));
        };
        environment.home = root / "home";
        environment.defaultLibraryRoot = root / "Documents/Ostrel";
        environment.cachesRoot = root / "cache/ostrel";
        environment.sessionWorker = sessionWorker;
        environment.readSessionMeta = readSessionMeta;
        if (serviceClient)
            environment.serviceClient = serviceClient;
        environment.requestQuit = [this] { log.push_back("requestQuit"); };
        environment.replyToTerminate = [this] {
            ++replies;
            if (replyHook)
                replyHook();
        };
        coordinator = around.make(std::move(environment));
        return *coordinator;
    }

    // A launch over a slow disk: consent and onboarding done, the
    // coordinator's own resender walking on `sessions` through `disk`;
    // returns once the walk's first read waits.
    AppCoordinator& launchOnASlowDisk(test::HeldReads& disk, Executor& sessions)
    {
        consent();
        defaults.set(AppCoordinator::onboardingDoneKey, true);
        around.resumption = nullptr;
        sessionWorker = &sessions;
        readSessionMeta = disk.metaReader();
        auto& c = make();
        c.start();
        main.runUntilIdle();
        disk.awaitHeld();
        return c;
    }

    void clearLog() { log.clear(); }
    bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    bool serviceInvalidated()
    {
        try {
            around.client->pingSync();
        } catch (const OstrelError& e) {
            return e.kind() == OstrelError::Case::xpcUnavailable && connector->connects == 0;
        } catch (...) {
        }
        return false;
    }

    fs::path root;
    // Before `around`, so they outlive it: its service client's thread may still
    // post a completion to `main` while the client is being destroyed.
    ManualExecutor main;
    ManualExecutor worker;
    test::QuietSurroundings around;
    std::vector<std::string>& log = around.log;
    ManualWallClock clock;
    AppStrings strings = AppStrings::loadBundled("en");
    InMemoryUserDefaults defaults;
    std::shared_ptr<LanguageLoggingStore> store = std::make_shared<LanguageLoggingStore>();
    std::shared_ptr<test::RefusingConnector>& connector = around.connector;
    test::QuietBackend& backend = around.backend;
    LoggingViewer viewer;
    AppLaunchSteps::LaunchCheck& launchCheck = around.seams.launchCheck;
    bool& agentChanged = around.seams.agentChanged;
    RecordingState captureState = RecordingState::idle;
    FakeCapture* capture = nullptr;
    int replies = 0;
    std::function<void()> replyHook;
    Executor* sessionWorker = nullptr;
    SessionMetaReader readSessionMeta;
    std::shared_ptr<ServiceClient> serviceClient; // unset: one that never connects
    std::unique_ptr<AppCoordinator> coordinator;
};

TEST_F(CoordinatorTest, FirstLaunchRegistersTheAgentAndOpensOnboardingWithoutCapture)
{
    auto& c = make();
    c.start();
    const std::vector<std::string> expected = {"install",          "createDropHandler",    "registerHotkeys",
                                               "wireUpdater",      "validateAtLaunch",     "registerServiceAgent",
                                               "onboarding welcome"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(c.capture(), nullptr);
    EXPECT_FALSE(defaults.boolean(AppCoordinator::prewarmPendingKey));
    EXPECT_FALSE(c.helperUpdatedThisLaunch());
    EXPECT_FALSE(c.flow().helperUpdatedThisLaunch);
    EXPECT_FALSE(c.flow().batchUnfinished());
    EXPECT_EQ(AppActivation::policy().get(), ActivationPolicy::regular);
    // Folders exist; the scan and the permission question wait for the loop.
    EXPECT_TRUE(fs::is_directory(root / "Library"));
    EXPECT_TRUE(fs::is_directory(root / "cache/ostrel"));
    EXPECT_EQ(backend.statusAsks, 0);
    EXPECT_EQ(c.menu().tooltip().find("Whisper") != std::string::npos, true);
}

TEST_F(CoordinatorTest, DeferredStartWorkScansOnTheWorkerAndFillsTheRecentRows)
{
    fs::create_directories(root / "Library/Call");
    SessionMetaFile::write(root / "Library/Call", test::pendingMeta());
    auto& c = make();
    c.start();
    EXPECT_TRUE(c.index().recent(10).empty());
    main.runUntilIdle();
    EXPECT_EQ(backend.statusAsks, 1);
    EXPECT_TRUE(c.index().recent(10).empty()); // the scan is the worker's
    for (int i = 0; i < 4; ++i) {
        worker.runUntilIdle();
        main.runUntilIdle();
    }
    EXPECT_EQ(c.index().recent(10).size(), 1u);
    EXPECT_EQ(c.menu().recent().size(), 1u);
}

// A slow library at launch: the resumption's walk waits for the disk on the
// session worker while the main queue answers the menu; the interrupted
// session is sent once the reads go on.
TEST_F(CoordinatorTest, TheLaunchWalksTheLibraryOffTheMainThread)
{
    const fs::path library = root / "Library";
    auto meta = test::pendingMeta();
    meta.kind = SessionKind::dropped;
    fs::create_directories(library / "Pending");
    SessionMetaFile::write(library / "Pending", meta);
    std::ofstream(library / "Pending" / "source.m4a") << "audio";
    meta.transcript.status = SessionMeta::Transcript::Status::ready;
    fs::create_directories(library / "Ready");
    SessionMetaFile::write(library / "Ready", meta);
    test::HeldReads disk(main);
    SerialQueue sessions("test.sessions");
    test::HeldReads::OpenAtExit letGo{disk};
    auto& c = launchOnASlowDisk(disk, sessions);
    ASSERT_EQ(disk.readsOnMain(), 0) << "a session was read on the main thread";
    std::size_t menuItems = 0;
    main.post([&] { menuItems = c.menu().menuNeedsUpdate().size(); });
    main.runUntilIdle();
    EXPECT_GT(menuItems, 0u);
    EXPECT_FALSE(c.flow().jobsInFlight());

    disk.open();
    // The session is counted, then sent; the service never answers here, so
    // the job ends as unavailable once the client (on its own thread) says
    // so, its end is settled on the session worker, and the session waits
    // to be sent again once the service answers: told so.
    bool counted = false;
    const auto deadline = std::chrono::steady_clock::now() + test::patience();
    while (!counted || c.flow().jobsInFlight()) {
        sessions.sync([] {});
        main.runUntilIdle();
        counted = counted || c.flow().foldersInFlight() == std::set<fs::path>{library / "Pending"};
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the interrupted session was not sent";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(c.activity().status(), AppStatus::waitingForService(1));
    EXPECT_EQ(disk.readsOnMain(), 0);
    coordinator.reset(); // before the session worker it was given
}

// A library move asked for while the launch's walk looks for the first
// interrupted session (no job in the batch yet) is refused as busy: the walk
// would send a folder of the old root while it moves. The refusal says that
// pending sessions are being sent again, not that the library moves. Once
// the pass is over its session waits for the service, which refuses the
// move too (it would be sent from the old root); once the user cancelled
// the wait the move is accepted.
TEST_F(CoordinatorTest, ALibraryMoveDuringTheLaunchWalkIsRefusedAsBusy)
{
    const fs::path library = root / "Library";
    const fs::path elsewhere = root / "Elsewhere";
    fs::create_directories(library / "Pending");
    SessionMetaFile::write(library / "Pending", test::pendingMeta());
    std::ofstream(library / "Pending" / "source.m4a") << "audio";
    test::HeldReads disk(main);
    SerialQueue sessions("test.sessions.move");
    test::HeldReads::OpenAtExit letGo{disk};
    auto& c = launchOnASlowDisk(disk, sessions);
    ASSERT_FALSE(c.flow().batchUnfinished());
    EXPECT_TRUE(c.libraryChangeBlocked());
    clearLog();
    store->settings.libraryFolderPath = elsewhere.string();
    EXPECT_FALSE(c.applyLibraryFolderChange());
    EXPECT_EQ(log, std::vector<std::string>{"alert settings.libraryFolder.busy.resending.title"});
    EXPECT_EQ(c.libraryRoot(), library);
    EXPECT_EQ(store->settings.libraryFolderPath, library.string());
    EXPECT_FALSE(c.libraryMigrationInFlight);

    disk.open();
    // The service never answers here: the job ends as unavailable (the
    // client reports it from its own thread), and the pass, with nothing
    // more to send, is over; its session waits for the service.
    const auto deadline = std::chrono::steady_clock::now() + test::patience();
    for (;;) {
        sessions.sync([] {});
        const int ran = main.runUntilIdle() + worker.runUntilIdle();
        if (ran == 0 && !c.flow().jobsInFlight() && c.resendScheduler().waiting() == 1)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pass did not end";
        if (ran == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    clearLog();
    store->settings.libraryFolderPath = elsewhere.string(); // the refusal put the old root back
    EXPECT_FALSE(c.applyLibraryFolderChange());
    EXPECT_EQ(log, std::vector<std::string>{"alert settings.libraryFolder.busy.waiting.title"});
    c.resendScheduler().cancel();
    sessions.sync([] {});
    EXPECT_FALSE(c.libraryChangeBlocked());
    store->settings.libraryFolderPath = elsewhere.string();
    EXPECT_TRUE(c.applyLibraryFolderChange());
    EXPECT_EQ(c.libraryRoot(), elsewhere);
    coordinator.reset(); // before the session worker it was given
}

TEST_F(CoordinatorTest, ConsentWithoutFinishedOnboardingSwitchesCaptureOnAndStillOnboards)
{
    consent();
    defaults.set(AppCoordinator::prewarmPendingKey, true);
    auto& c = make();
    c.start();
    EXPECT_NE(c.capture(), nullptr);
    EXPECT_TRUE(logged("setupCapture"));
    EXPECT_EQ(log.back(), "onboarding welcome");
    main.runUntilIdle();
    EXPECT_TRUE(logged("resume " + (root / "Library").string()));
    EXPECT_FALSE(logged("ping true") || logged("ping false"));
    // Once per run.
    c.activateFunctionalityIfNeeded();
    EXPECT_EQ(std::count(log.begin(), log.end(), "setupCapture"), 1);
}

TEST_F(CoordinatorTest, LaunchAfterAnUpdatePingsOnlyAfterStartReturns)
{
    consent();
    defaults.set(AppCoordinator::onboardingDoneKey, true);
    launchCheck.followsUpdate = true;
    auto& c = make();
    c.start();
    EXPECT_TRUE(c.helperUpdatedThisLaunch());
    EXPECT_TRUE(c.flow().helperUpdatedThisLaunch) << "a lost connection then reads as needing a reboot";
    EXPECT_TRUE(defaults.boolean(AppCoordinator::prewarmPendingKey));
    EXPECT_FALSE(logged("ping true"));
    EXPECT_FALSE(logged("onboarding welcome"));
    main.runUntilIdle();
    EXPECT_TRUE(logged("ping true"));
}

TEST_F(CoordinatorTest, ChangedAgentSetsThePrewarmWithoutTheRestartPrompt)
{
    consent();
    defaults.set(AppCoordinator::onboardingDoneKey, true);
    agentChanged = true;
    make().start();
    main.runUntilIdle();
    EXPECT_TRUE(logged("ping false"));
}

// The coordinator's transcription flow shows its batch in the coordinator's
// menu, and a launch that changed the agent reports a lost service as
// needing a restart.
TEST_F(CoordinatorTest, TranscriptionFlowReportsThroughTheMenuWithTheLaunchFlag)
{
    agentChanged = true;
    auto& c = make();
    c.start();
    const fs::path folder = root / "Documents/Ostrel/05.03.2024-14.30-recorded";
    c.flow().runTranscription(folder, test::pendingMeta(), "", std::nullopt);
    EXPECT_TRUE(c.flow().batchUnfinished());
    EXPECT_EQ(c.menu().status(), AppStatus::transcribing(0, 1, "14:30", 0));
    const auto deadline = std::chrono::steady_clock::now() + test::patience();
    while (c.flow().jobsInFlight() && std::chrono::steady_clock::now() < deadline) {
        while (worker.runUntilIdle() + main.runUntilIdle() > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(c.menu().status(), AppStatus::error(strings.text("error.helper.needs_reboot")));
    EXPECT_FALSE(c.flow().batchUnfinished());
}

// A failure is shown once: the menu's real opening tells the activity model,
// whose idle reaches the tray while the opened menu's header keeps the error
// until its next tick; nothing is left for the model to show again.
TEST_F(CoordinatorTest, OpeningTheMenuShowsAFailureOnceThroughTheActivityModel)
{
    auto& c = make();
    c.start();
    const auto job = c.flow().enterTranscription(root / "Library" / "05.03.2024-14.30-recorded");
    c.flow().concludeTranscription(job, std::make_exception_ptr(OstrelError::modelMissing("whisper")));
    const AppStatus failed = AppStatus::error(strings.text("error.model.missing.whisper"));
    ASSERT_EQ(c.activity().status(), failed);
    EXPECT_EQ(c.menu().status(), failed);
    const std::string header = c.menu().menuNeedsUpdate().front().title;
    c.menu().menuWillOpen();
    EXPECT_EQ(c.activity().status(), AppStatus::idle());
    EXPECT_EQ(c.menu().status(), AppStatus::idle());
    EXPECT_EQ(c.menu().menu().front().title, header) << "the header keeps the error until the next tick";
    c.menu().menuDidClose();
    c.activity().refreshBatch(); // no batch: the error does not come back
    EXPECT_EQ(c.menu().status(), AppStatus::idle());
}

TEST_F(CoordinatorTest, FailedValidationStopsAfterTheUpdaterButKeepsTheWiring)
{
    consent();
    launchCheck = {true, false};
    auto& c = make();
    c.start();
    EXPECT_EQ(log.back(), "validateAtLaunch");
    EXPECT_FALSE(logged("registerServiceAgent"));
    EXPECT_EQ(c.capture(), nullptr);
    EXPECT_FALSE(logged("onboarding welcome"));
    c.menu().onQuit();
    c.menu().onImportMedia({"a.wav"});
    EXPECT_TRUE(logged("requestQuit"));
    EXPECT_TRUE(logged("import 1"));
}

TEST_F(CoordinatorTest, FilesBeforeConsentOpenOnboardingAndAreNotImported)
{
    auto& c = make();
    c.start();
    clearLog();
    EXPECT_FALSE(c.importOrOnboard({"call.wav"}));
    c.menu().onImportMedia({"call.wav"});
    EXPECT_EQ(log, (std::vector<std::string>{"onboarding welcome", "onboarding welcome"}));
    consent();
    EXPECT_TRUE(c.importOrOnboard({"call.wav", "b.wav"}));
    EXPECT_EQ(log.back(), "import 2");
}

// A session created while the library moves would stay behind in the old root.
TEST_F(CoordinatorTest, FilesWhileTheLibraryMovesShowTheBusyAlertAndAreNotImported)
{
    auto& c = make();
    consent();
    c.start();
    clearLog();
    c.libraryMigrationInFlight = true;
    EXPECT_FALSE(c.importOrOnboard({"call.wav"}));
    c.menu().onImportMedia({"call.wav"});
    EXPECT_EQ(log, (std::vector<std::string>{"alert settings.libraryFolder.busy.title",
                                             "alert settings.libraryFolder.busy.title"}));
    c.libraryMigrationInFlight = false;
    c.importOrOnboard({"call.wav"});
    EXPECT_EQ(log.back(), "import 1");
}

struct QuitCase {
    RecordingState state;
    TerminateReply reply;
    std::vector<std::string> calls;
};

TEST_F(CoordinatorTest, QuitInEachState)
{
    const std::vector<QuitCase> cases = {
        {RecordingState::idle, TerminateReply::now, {"stopMonitoring"}},
        {RecordingState::preRoll, TerminateReply::now, {"stopMonitoring", "skipRecording"}},
        {RecordingState::recording, TerminateReply::later, {"stopMonitoring", "finalizeForQuit"}},
        {RecordingState::windDown, TerminateReply::later, {"stopMonitoring", "finalizeForQuit"}},
        {RecordingState::recordingManual, TerminateReply::later, {"stopMonitoring", "finalizeForQuit"}},
        // The mixdown goes on; the capture coordinator's destructor waits for it.
        {RecordingState::finishing, TerminateReply::now, {"stopMonitoring"}},
    };
    for (const auto& q : cases) {
        SCOPED_TRACE(int(q.state));
        consent();
        captureState = q.state;
        connector->connects = 0;
        auto& c = make();
        c.start();
        clearLog();
        EXPECT_EQ(c.prepareToTerminate(), q.reply);
        EXPECT_EQ(log, q.calls);
        EXPECT_EQ(serviceInvalidated(), q.reply == TerminateReply::now);
        EXPECT_EQ(replies, 0);
        // The library's scans end at once, so the quit never waits for one.
        EXPECT_FALSE(c.index().rebuild());
        coordinator.reset();
        main.runUntilIdle();
    }
}

TEST_F(CoordinatorTest, FinishedRecordingRepliesOnceAndTheFallbackStaysQuiet)
{
    consent();
    captureState = RecordingState::recording;
    auto& c = make();
    c.start();
    ASSERT_EQ(c.prepareToTerminate(), TerminateReply::later);
    EXPECT_TRUE(c.awaitingTerminateReply());
    main.advanceSeconds(30);
    capture->quitCompletion(fs::path("/lib/s"));
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(serviceInvalidated());
    main.advanceSeconds(40);
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(c.didReplyToTerminate());
}

TEST_F(CoordinatorTest, SlowFinishIsAnsweredByTheFallbackAndTheLateCompletionGivesNoSecondReply)
{
    consent();
    captureState = RecordingState::windDown;
    auto& c = make();
    c.start();
    ASSERT_EQ(c.prepareToTerminate(), TerminateReply::later);
    main.advanceSeconds(59.9);
    EXPECT_EQ(replies, 0);
    main.advanceSeconds(0.2);
    EXPECT_EQ(replies, 1);
    capture->quitCompletion(std::nullopt);
    EXPECT_EQ(replies, 1);
    // A second request while waiting starts nothing new.
    clearLog();
    EXPECT_EQ(c.prepareToTerminate(), TerminateReply::later);
    EXPECT_TRUE(log.empty());
}

TEST_F(CoordinatorTest, QuitBeforeConsentInvalidatesAndTerminatesNow)
{
    auto& c = make();
    c.start();
    EXPECT_EQ(c.prepareToTerminate(), TerminateReply::now);
    EXPECT_TRUE(serviceInvalidated());
}

TEST_F(CoordinatorTest, MenuWiringTable)
{
    consent();
    auto& c = make();
    c.start();
    clearLog();
    auto& m = c.menu();
    const fs::path s = "/lib/s1";
    m.onContextAction();
    m.onSetLanguage("en");
    m.onOpenLibraryFolder();
    m.onOpenSettings();
    m.onOpenHelp();
    m.onRevealSession(s);
    m.onCopyTranscript(s);
    m.onOpenTranscript(s);
    m.onOpenTranscriptExternal(s);
    m.onReTranscribe(s);
    m.onReTranscribeEngine(s, "gigaam");
    m.onDownloadMissingModel("gigaam");
    m.onDownloadMissingModel("parakeet");
    m.onQuit();
    m.onPromptYes();
    m.onPromptNo();
    m.onGrantPermissions();
    m.onRequireOnboarding();
    const std::vector<std::string> expected = {
        "contextAction",
        "setLanguage en",
        "reveal " + (root / "Library").string(),
        "settings",
        "help",
        "reveal /lib/s1",
        "copy /lib/s1",
        "editor /lib/s1",
        "open /lib/s1",
        "reTranscribe /lib/s1",
        "reTranscribe /lib/s1 gigaam",
        "onboarding model gigaam",
        "requestQuit",
        "promptYes",
        "promptNo",
        "onboarding welcome",
        "onboarding welcome",
    };
    EXPECT_EQ(log, expected);
    // The update item is the updater's.
    EXPECT_FALSE(m.onInstallUpdate);
}

TEST_F(CoordinatorTest, NotificationWiringTable)
{
    auto& c = make();
    c.start();
    auto& n = c.notifications();
    clearLog();
    // No capture coordinator before consent: the call answers do nothing.
    n.onRecord();
    n.onSkip();
    n.onStop();
    n.onContinue();
    EXPECT_TRUE(log.empty());
    consent();
    c.activateFunctionalityIfNeeded();
    clearLog();
    n.onRecord();
    n.onSkip();
    n.onStop();
    n.onContinue();
    n.onOpenTranscript("/lib/s2");
    n.onRevealTranscript("/lib/s2");
    n.onMissingModelTapped("whisper");
    n.onMissingModelTapped("Whisper");
    const std::vector<std::string> expected = {"confirmRecording", "skipRecording",  "stopRecording",
                                               "continueRecording", "editor /lib/s2", "reveal /lib/s2",
                                               "onboarding model whisper"};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(c.fallback().has_value());
}

TEST_F(CoordinatorTest, QuietSeamsDoNothing)
{
    around.seams.makeCapture = nullptr;
    consent();
    auto& c = make();
    c.start();
    main.runUntilIdle();
    c.menu().onContextAction();
    c.menu().onOpenTranscript("/x");
    c.notifications().onRecord();
    EXPECT_EQ(c.capture(), nullptr);
    EXPECT_EQ(c.prepareToTerminate(), TerminateReply::now);
}

// A coordinator without its tray, settings or service would fail at its
// first use; it is refused when it is made, naming what is missing.
TEST_F(CoordinatorTest, AMissingRequiredPartIsRefusedAtConstructionByName)
{
    const std::vector<std::pair<std::string, std::function<void(AppCoordinator::Environment&)>>> cases = {
        {"makePresenter", [](auto& e) { e.makePresenter = nullptr; }},
        {"settingsStore", [](auto& e) { e.settingsStore = nullptr; }},
        {"serviceClient", [](auto& e) { e.serviceClient = nullptr; }},
    };
    for (const auto& [name, remove] : cases) {
        SCOPED_TRACE(name);
        auto environment = around.environment(main, worker, clock, strings, defaults, root / "Library");
        remove(environment);
        try {
            around.make(std::move(environment));
            ADD_FAILURE() << "made without " << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

TEST(CoordinatorStatics, LibraryRootAndModelName)
{
    const fs::path home = "/home/u";
    const fs::path fallback = "/home/u/Documents/Ostrel";
    struct Case {
        std::optional<std::string> setting;
        fs::path expected;
    };
    for (const auto& [setting, expected] : std::vector<Case>{{std::nullopt, fallback},
                                                              {"", fallback},
                                                              {"~", home},
                                                              {"~/Calls", home / "Calls"},
                                                              {"/srv/calls", "/srv/calls"},
                                                              {"~other/x", "~other/x"}}) {
        OstrelSettings settings = OstrelSettings::defaults();
        settings.libraryFolderPath = setting;
        EXPECT_EQ(AppCoordinator::resolveLibraryRoot(settings, home, fallback), expected) << setting.value_or("-");
    }
    OstrelSettings s = OstrelSettings::defaults();
    s.language = "ru";
    s.sttEngine = "gigaam";
    EXPECT_EQ(AppCoordinator::activeModelName(s), "GigaAM v3");
    s.language = "en";
    EXPECT_EQ(AppCoordinator::activeModelName(s), "Whisper Tarvik Turbo v3");
    s.language = "ru";
    s.sttEngine = "parakeet";
    EXPECT_EQ(AppCoordinator::activeModelName(s), "Whisper Tarvik Turbo v3");
}

TEST_F(CoordinatorTest, HotkeyTableRunsTheContextActionAndRevealsTheLibraryRootAsItIs)
{
    auto handlers = make().hotkeyHandlers();
    ASSERT_EQ(handlers.size(), 2u);
    ASSERT_TRUE(handlers.count("contextAction") && handlers.count("openLibrary"));
    ASSERT_FALSE(fs::exists(root / "Library"));
    handlers["openLibrary"]();
    handlers["contextAction"]();
    EXPECT_EQ(log, (std::vector<std::string>{"reveal " + (root / "Library").string(), "contextAction"}));

    coordinator.reset();
    clearLog();
    handlers["openLibrary"]();
    handlers["contextAction"]();
    EXPECT_TRUE(log.empty());
}

class AppMainTest : public CoordinatorTest {
protected:
    AppMain& makeMain()
    {
        appMain = std::make_unique<AppMain>(AppMain::Program{
            .makeCoordinator =
                [this] {
                    make();
                    return std::move(coordinator);
                },
            .terminate = [this] { ++terminations; },
            .confirmEditorsBeforeQuit =
                [this](std::function<void(bool)> done) {
                    log.push_back("askEditors");
                    pendingEditors = std::move(done);
                },
        });
        replyHook = [this] { appMain->replyToTerminate(); };
        return *appMain;
    }
    std::unique_ptr<AppMain> appMain;
    std::function<void(bool)> pendingEditors;
    int terminations = 0;
};

TEST_F(AppMainTest, LaunchIsAccessoryThenStartThenTheMainMenu)
{
    AppActivation::policy().set(ActivationPolicy::regular);
    consent();
    defaults.set(AppCoordinator::onboardingDoneKey, true);
    auto& app = makeMain();
    app.applicationDidFinishLaunching(strings);
    EXPECT_EQ(AppActivation::policy().get(), ActivationPolicy::accessory);
    ASSERT_NE(app.coordinator(), nullptr);
    ASSERT_EQ(app.mainMenu().size(), 3u);
    EXPECT_EQ(app.mainMenu()[0].children[2].command, "openSettings");
    clearLog();
    app.openSettingsMenuItem();
    app.openFiles({"x.wav"});
    EXPECT_EQ(log, (std::vector<std::string>{"settings", "import 1"}));
}

// Any program on the session bus can ask to open anything: only audio and
// video files by name reach the import, as through the drop target.
TEST_F(AppMainTest, OpenPassesOnlyAudioAndVideoFiles)
{
    consent();
    defaults.set(AppCoordinator::onboardingDoneKey, true);
    std::vector<std::vector<fs::path>> imported;
    around.seams.onImport = [&](const std::vector<fs::path>& files) { imported.push_back(files); };
    auto& app = makeMain();
    app.applicationDidFinishLaunching(strings);
    clearLog();
    EXPECT_EQ(app.openFiles({"/", "/proc/self/status", "/home/u/.ssh/id_ed25519", "/home/u/notes.txt", "/m/talk.MP3",
                             "/m/folder/", "/m/clip.webm", "/m/no-extension"}),
              (std::vector<fs::path>{"/", "/proc/self/status", "/home/u/.ssh/id_ed25519", "/home/u/notes.txt",
                                     "/m/folder/", "/m/no-extension"}))
        << "what no import took";
    EXPECT_EQ(app.openFiles({"/", "/proc/self/environ", "/dev/zero"}),
              (std::vector<fs::path>{"/", "/proc/self/environ", "/dev/zero"}));
    EXPECT_EQ(imported, (std::vector<std::vector<fs::path>>{{"/m/talk.MP3", "/m/clip.webm"}}));
    EXPECT_TRUE(log.empty()); // nothing else happened, no onboarding either
}

// Files that went to onboarding (no consent yet) were not taken by any import.
TEST_F(AppMainTest, FilesOpenedBeforeConsentAreReturnedAsNotTaken)
{
    auto& app = makeMain();
    app.applicationDidFinishLaunching(strings);
    EXPECT_EQ(app.openFiles({"/m/talk.mp3"}), std::vector<fs::path>{"/m/talk.mp3"});
    consent();
    EXPECT_TRUE(app.openFiles({"/m/talk.mp3"}).empty());
}

TEST_F(AppMainTest, EditorCancelCancelsTheQuitAndRequestsWhileWaitingAreIgnored)
{
    consent();
    captureState = RecordingState::recording;
    auto& app = makeMain();
    app.applicationDidFinishLaunching(strings);
    clearLog();
    app.requestTerminate();
    app.requestTerminate(); // while the editors are asked
    EXPECT_EQ(log, std::vector<std::string>{"askEditors"});
    pendingEditors(false);
    EXPECT_FALSE(logged("stopMonitoring"));
    app.requestTerminate();
    pendingEditors(true);
    EXPECT_TRUE(logged("finalizeForQuit"));
    EXPECT_EQ(terminations, 0);
    app.requestTerminate(); // while the recording is finished
    EXPECT_EQ(std::count(log.begin(), log.end(), "askEditors"), 2);
    capture->quitCompletion(std::nullopt);
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppMainTest, IdleQuitTerminatesAtOnceAndWithoutACoordinatorToo)
{
    auto& app = makeMain();
    app.requestTerminate();
    pendingEditors(true);
    EXPECT_EQ(terminations, 1);
}

TEST(MainMenuTable, ItemsShortcutsAndTheSettingsItem)
{
    const AppStrings strings = AppStrings::loadBundled("en");
    const auto menu = MainMenu::build(strings, "Ostrel", std::string("openSettings"));
    ASSERT_EQ(menu.size(), 3u);
    const auto& app = menu[0].children;
    ASSERT_EQ(app.size(), 11u);
    EXPECT_EQ(menu[0].title, "");
    EXPECT_EQ(app[0].title, "About Ostrel");
    EXPECT_EQ(app[1].kind, MenuItemSpec::Kind::separator);
    EXPECT_EQ(app[2].shortcut, "Ctrl+,");
    EXPECT_EQ(app[3].kind, MenuItemSpec::Kind::separator);
    EXPECT_EQ(app[4].command, "services");
    EXPECT_EQ(app[6].title, "Hide Ostrel");
    EXPECT_EQ(app[6].shortcut, "Ctrl+H");
    EXPECT_EQ(app[7].shortcut, "Ctrl+Alt+H");
    EXPECT_EQ(app[10].title, "Quit Ostrel");
    EXPECT_EQ(app[10].shortcut, "Ctrl+Q");

    const auto& edit = menu[1].children;
    EXPECT_EQ(menu[1].title, "Edit");
    ASSERT_EQ(edit.size(), 9u);
    EXPECT_EQ(edit[0].shortcut, "Ctrl+Z");
    EXPECT_EQ(edit[1].shortcut, "Ctrl+Shift+Z");
    EXPECT_EQ(edit[8].children.size(), 4u);
    // Only Redo and Hide Others carry more than Ctrl.
    int extra = 0;
    for (const auto& top : menu)
        for (const auto& item : top.children)
            extra += item.shortcut.find('+') != item.shortcut.rfind('+');
    EXPECT_EQ(extra, 2);

    const auto& window = menu[2].children;
    EXPECT_EQ(window[0].shortcut, "Ctrl+M");
    EXPECT_EQ(window[1].shortcut, "");
    EXPECT_EQ(window[3].shortcut, "Ctrl+W");

    const auto bare = MainMenu::build(strings, "Ostrel", std::nullopt);
    ASSERT_EQ(bare[0].children.size(), 9u);
    EXPECT_EQ(bare[0].children[1].kind, MenuItemSpec::Kind::separator);
    EXPECT_EQ(bare[0].children[2].command, "services");

    EXPECT_TRUE(MainMenu::hasCounterpart("redo"));
    EXPECT_FALSE(MainMenu::hasCounterpart("hide"));
    EXPECT_FALSE(MainMenu::hasCounterpart("services"));
}

TEST(ActivationPolicyTable, MomentsAndFronting)
{
    EXPECT_EQ(AppActivation::policyFor(ActivationMoment::launch), ActivationPolicy::accessory);
    EXPECT_EQ(AppActivation::policyFor(ActivationMoment::onboardingShown), ActivationPolicy::regular);
    EXPECT_EQ(AppActivation::policyFor(ActivationMoment::onboardingClosed), ActivationPolicy::accessory);

    AppActivation::policy().set(ActivationPolicy::accessory);
    int notified = 0;
    const Subscription s = AppActivation::policy().observe([&](ActivationPolicy) { ++notified; });
    AppActivation::apply(ActivationMoment::launch);
    AppActivation::apply(ActivationMoment::onboardingShown);
    AppActivation::apply(ActivationMoment::onboardingShown);
    AppActivation::apply(ActivationMoment::onboardingClosed);
    EXPECT_EQ(notified, 2);

    struct Window : FrontableWindow {
        bool alive = true;
        int fronted = 0;
        bool exists() const override { return alive; }
        void bringToFront() override { ++fronted; }
    };
    ManualExecutor main;
    auto window = std::make_shared<Window>();
    AppActivation::bringToFrontAfterPolicyChange(window, main);
    EXPECT_EQ(window->fronted, 1);
    main.advanceSeconds(0.19);
    EXPECT_EQ(window->fronted, 1);
    main.advanceSeconds(0.02);
    EXPECT_EQ(window->fronted, 2);

    auto gone = std::make_shared<Window>();
    AppActivation::bringToFrontAfterPolicyChange(gone, main);
    gone->alive = false;
    main.advanceSeconds(1);
    EXPECT_EQ(gone->fronted, 1);
}

// A re-transcription's job over a service the test plays, with the session
// worker apart from the library worker; each test runs the session worker
// before the library worker, as a slow library scan would have it.
class CoordinatorJobEndTest : public CoordinatorTest {
protected:
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        consent();
        around.resumption = nullptr; // the coordinator's own resender
        sessionWorker = &sessions;
        serviceClient = std::make_shared<ServiceClient>(service.connector());
    }
    void TearDown() override
    {
        coordinator.reset(); // before the service and the session worker
        serviceClient.reset(); // its last completions post to the session worker
        CoordinatorTest::TearDown();
    }

    // A ready session with a transcript and its audio.
    fs::path readySession(const std::string& name, SessionKind kind)
    {
        const fs::path folder = root / "Library" / name;
        fs::create_directories(folder);
        auto meta = test::pendingMeta();
        meta.kind = kind;
        meta.transcript.status = SessionMeta::Transcript::Status::ready;
        meta.transcript.sttEngine = "whisper";
        meta.transcript.speakersCount = 2;
        SessionMetaFile::write(folder, meta);
        std::ofstream(folder / (kind == SessionKind::dropped ? "source.wav" : "source.m4a")) << "audio";
        std::ofstream(folder / "transcript.md.txt") << "old text";
        return folder;
    }
    void pumpMainAndSessions()
    {
        while (main.runUntilIdle() + sessions.runUntilIdle() > 0) {
        }
    }
    // The session worker first, then the library worker too.
    void settleSessionsFirst()
    {
        pumpMainAndSessions();
        while (main.runUntilIdle() + sessions.runUntilIdle() + worker.runUntilIdle() > 0) {
        }
    }
    nlohmann::json sentCall(const std::string& method)
    {
        pumpMainAndSessions();
        auto call = service.nextCall(method, test::patience());
        EXPECT_TRUE(call) << method << " was not sent";
        return call.value_or(nlohmann::json::object({{"id", 0}}));
    }
    // The service dies while it runs the job, after it began replacing the
    // transcripts (the session says pending while it does).
    void serviceDiesInItsWrites(const nlohmann::json& call, const fs::path& folder)
    {
        service.push(ServiceWire::started(test::callId(call)));
        SessionMetaFile::update(folder, [](SessionMeta& m) { m.transcript.status = SessionMeta::Transcript::Status::pending; });
        std::ofstream(folder / "transcript.md.txt", std::ios::trunc) << "new text";
        service.end();
        const auto deadline = std::chrono::steady_clock::now() + test::patience();
        while (sessions.pending() == 0) { // the client's report of the lost link, to the session worker
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the lost link was not reported";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Pumps the executors (the library worker too) until `done` holds: what
    // the client's thread posts comes however slow the link.
    template <class F>
    void settleUntil(F done, const char* what)
    {
        const auto deadline = std::chrono::steady_clock::now() + test::patience();
        for (;;) {
            settleSessionsFirst();
            if (done())
                return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // How many recent rows of the menu, as an opening builds it, end so.
    long rowsEndingWith(AppCoordinator& c, const std::string& end)
    {
        long count = 0;
        for (const auto& item : c.menu().menuNeedsUpdate())
            if (item.title.starts_with("\u2022 ") && item.title.ends_with(end))
                ++count;
        return count;
    }
    // Two pending sessions sent while no service can be reached, by a
    // coordinator whose banners are allowed: once their jobs have ended.
    std::pair<fs::path, fs::path> twoSessionsNoServiceReaches()
    {
        service.refuse(true);
        const fs::path first = pendingSession("05.03.2024-14.30-recorded");
        const fs::path second = pendingSession("05.03.2024-15.30-recorded");
        auto& c = make();
        c.notifications().refreshAuthorization();
        for (const auto& folder : {first, second})
            c.flow().runTranscription(folder, test::pendingMeta(), (folder / "source.m4a").string(), std::nullopt);
        settleUntil([&] { return !c.flow().jobsInFlight(); }, "the jobs did not end");
        return {first, second};
    }
    // A pending recorded session with its audio.
    fs::path pendingSession(const std::string& name)
    {
        const fs::path folder = root / "Library" / name;
        fs::create_directories(folder);
        SessionMetaFile::write(folder, test::pendingMeta());
        std::ofstream(folder / "source.m4a") << "audio";
        return folder;
    }

    test::TempEnvironment env; // the crash count's state folder
    test::FakeService service;
    ManualExecutor sessions;
};

// "Cancel Transcription" of a re-transcription, then Quit before the main
// loop ran again: the cancel recorded over the good transcript's record (by
// the service for a job it had, by the flow for one whose audio was still
// probed) is rolled back all the same, on the session worker.
TEST_F(CoordinatorJobEndTest, ACancelThenQuitStillRollsBackTheRecord)
{
    for (const SessionKind kind : {SessionKind::recorded, SessionKind::dropped}) {
        const bool sent = kind == SessionKind::recorded;
        SCOPED_TRACE(sent ? "sent to the service" : "cancelled while its audio was probed");
        const fs::path folder =
            readySession(sent ? "05.03.2024-14.30-recorded" : "05.03.2024-15.30-dropped-Talk", kind);
        const SessionMeta before = SessionMetaFile::read(folder);
        auto& c = make();
        c.reTranscribe(folder, std::nullopt);
        if (sent) {
            const nlohmann::json call = sentCall("transcribeRecorded");
            c.flow().cancelTranscription();
            SessionMetaFile::update(folder, [](SessionMeta& m) { // the service's record of the cancel
                m.transcript = {};
                m.transcript.status = SessionMeta::Transcript::Status::failed;
                m.transcript.error = "transcription.cancelled";
            });
            const auto queued = sessions.pending(); // the cancel's own record
            service.push(ServiceWire::reply(test::callId(call), std::string("transcription.cancelled")));
            const auto deadline = std::chrono::steady_clock::now() + test::patience();
            while (sessions.pending() <= queued) { // the client's report, to the session worker
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the reply was not reported";
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else {
            main.runUntilIdle();
            sessions.runUntilIdle(); // the session's metadata
            main.runUntilIdle();     // counted; its audio's probe waits on the session worker
            c.flow().cancelTranscription();
        }
        coordinator.reset(); // the quit
        settleSessionsFirst();
        EXPECT_EQ(SessionMetaFile::read(folder), before);
    }
}

// The service dies on one session's audio while another waits behind it.
// The one it took down is told to wait (the service stopped, Ostrel tries
// again; the status counts it) and is sent again in this run once the
// service answers a ping, and nothing else is: the crashed one waits for the
// next launch with its death counted, as the crash rule has it.
TEST_F(CoordinatorJobEndTest, ASessionLostBehindACrashIsTranscribedInTheSameRun)
{
    const fs::path crashing = pendingSession("05.03.2024-14.30-recorded");
    const fs::path behind = pendingSession("05.03.2024-15.30-recorded");
    auto& c = make();
    c.flow().runTranscription(crashing, test::pendingMeta(), (crashing / "source.m4a").string(), std::nullopt);
    const nlohmann::json running = sentCall("transcribeRecorded");
    c.flow().runTranscription(behind, test::pendingMeta(), (behind / "source.m4a").string(), std::nullopt);
    sentCall("transcribeRecorded");
    service.push(ServiceWire::started(test::callId(running)));
    service.end();
    settleUntil([&] { return !c.flow().jobsInFlight(); }, "the jobs did not end");
    EXPECT_EQ(c.activity().status(), AppStatus::waitingForService(1));
    EXPECT_TRUE(c.libraryChangeBlocked());
    EXPECT_FALSE(service.hasCall("ping"));

    main.advanceSeconds(ResendScheduler::askDelaysSeconds[0]);
    const nlohmann::json ping = sentCall("ping");
    service.push(ServiceWire::reply(test::callId(ping), std::string("ok")));
    settleUntil([&] { return service.hasCall("transcribeRecorded"); }, "nothing was sent again");
    const nlohmann::json again = sentCall("transcribeRecorded");
    EXPECT_EQ(again["a"][0], behind.string());
    service.push(ServiceWire::reply(test::callId(again), std::nullopt));
    settleUntil([&] { return !c.flow().jobsInFlight() && !c.libraryChangeBlocked(); }, "the job did not end");
    main.advanceSeconds(3600);
    settleSessionsFirst();
    EXPECT_FALSE(service.hasCall("transcribeRecorded")) << "the crashed session was sent in this run";
    EXPECT_FALSE(service.hasCall("ping"));
    EXPECT_EQ(ServiceCrashLedger(root / "state" / "service-crashes.json").crashes(crashing), 1);
    EXPECT_EQ(SessionMetaFile::read(crashing).transcript.status, SessionMeta::Transcript::Status::pending);
    EXPECT_EQ(c.activity().status(), AppStatus::idle());
}

// No service can be reached: the wait is told as a wait from its first
// second: one banner that does not say "failed" ("not available", "Ostrel
// will try again") and a status that counts the sessions that wait, before
// any menu opens; the recording action stays. The library may not move
// meanwhile, refused in words of the wait, and "Cancel Transcription" stops
// them: recorded cancelled, their rows say so, no ask follows.
TEST_F(CoordinatorJobEndTest, SessionsWaitingForAServiceThatCannotBeReachedAreShownAndStoppedByCancel)
{
    using Status = SessionMeta::Transcript::Status;
    std::function<void()> cancel;
    around.makeCapture = [&](const AppCapture::Surroundings& app) -> AppCapture& {
        cancel = app.cancelTranscription;
        return around.seams;
    };
    const auto [first, second] = twoSessionsNoServiceReaches();
    auto& c = *coordinator;
    const std::string told = strings.text("error.serviceWait.unreachable");
    EXPECT_EQ(c.activity().status(), AppStatus::waitingForService(2));
    EXPECT_EQ(backend.posted, std::vector<std::string>{"Transcription delayed: " + told});
    EXPECT_FALSE(c.activity().showsTranscription()) << "the recording action stays";
    c.activity().menuOpened();
    EXPECT_EQ(c.activity().status(), AppStatus::waitingForService(2));

    store->settings.libraryFolderPath = (root / "Elsewhere").string();
    EXPECT_FALSE(c.applyLibraryFolderChange());
    EXPECT_TRUE(logged("alert settings.libraryFolder.busy.waiting.title"));
    EXPECT_EQ(rowsEndingWith(c, " - waits for the transcription service"), 2);

    ASSERT_TRUE(cancel);
    cancel();
    EXPECT_EQ(c.activity().status(), AppStatus::idle());
    EXPECT_FALSE(c.libraryChangeBlocked());
    settleSessionsFirst();
    EXPECT_EQ(rowsEndingWith(c, " - transcription cancelled"), 2) << "the rows read the cancel's records";
    for (const auto& folder : {first, second}) {
        const auto meta = SessionMetaFile::read(folder);
        EXPECT_EQ(meta.transcript.status, Status::failed) << folder;
        EXPECT_EQ(meta.transcript.error, std::optional<std::string>("transcription.cancelled")) << folder;
    }
    service.refuse(false); // an ask would now reach it
    main.advanceSeconds(3600);
    settleSessionsFirst();
    // A ping of the test's own, sent after any ask: the client keeps their
    // order, so the first ping the service sees is the test's unless an ask went out.
    serviceClient->ping([](const std::string&, std::exception_ptr) {});
    ASSERT_TRUE(service.nextCall("ping", std::chrono::seconds(60)));
    EXPECT_FALSE(service.hasCall("ping")) << "the service was asked after the cancel";
}

// A recording saved while sessions wait for the service: its banner says it
// is transcribed once the service answers, never that its transcript is on
// the way; its job, which cannot reach the service either, joins the wait
// without a second banner, and the status counts it.
TEST_F(CoordinatorJobEndTest, ARecordingSavedWhileSessionsWaitSaysItWaitsToo)
{
    twoSessionsNoServiceReaches();
    auto& c = *coordinator;
    const auto before = backend.posted.size();
    const fs::path recorded = pendingSession("05.03.2024-16.30-recorded");
    c.flow().sessionFinalized(recorded, SavedRecording::whole);
    settleUntil([&] { return !c.flow().jobsInFlight() && c.resendScheduler().waiting() == 3; },
                "the recording's job did not join the wait");
    EXPECT_EQ(std::vector<std::string>(backend.posted.begin() + std::ptrdiff_t(before), backend.posted.end()),
              std::vector<std::string>{
                  "Recording saved: The recording is saved; it will be transcribed once the transcription service "
                  "answers."});
    EXPECT_EQ(c.activity().status(), AppStatus::waitingForService(3));
}

// A failure that leaves the session pending for the next start (a damaged
// installation): once its job has ended its row says it waits for the next
// start, never "transcribing".
TEST_F(CoordinatorJobEndTest, ARowLeftPendingByAFailureSaysItWaitsForTheNextStart)
{
    const fs::path folder = pendingSession("05.03.2024-14.30-recorded");
    auto& c = make();
    c.flow().runTranscription(folder, test::pendingMeta(), (folder / "source.m4a").string(), std::nullopt);
    const nlohmann::json call = sentCall("transcribeRecorded");
    service.push(ServiceWire::reply(test::callId(call), std::string("installation.damaged")));
    settleUntil([&] { return !c.flow().jobsInFlight(); }, "the job did not end");
    EXPECT_EQ(c.activity().status().kind, AppStatus::Case::error);
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::pending);
    EXPECT_EQ(rowsEndingWith(c, " - waits for the next start"), 1);
    EXPECT_EQ(rowsEndingWith(c, " - transcribing"), 0);
}

// A service no ask reaches: the sessions are given up for the next launch,
// told once with what happened and how many (banner and error status).
TEST_F(CoordinatorJobEndTest, AWaitNoAskEndsIsGivenUpSayingWhatHappenedAndHowMany)
{
    using Status = SessionMeta::Transcript::Status;
    const auto [first, second] = twoSessionsNoServiceReaches();
    auto& c = *coordinator;
    ASSERT_EQ(c.resendScheduler().waiting(), 2);
    // Each ask fails as the client finds nobody listening; one that is slower
    // than its bound counts as unanswered all the same.
    for (int tick = 0; tick < 2000 && c.resendScheduler().waiting() > 0; ++tick) {
        main.advanceSeconds(1);
        settleSessionsFirst();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(c.resendScheduler().waiting(), 0);
    const std::string givenUp =
        "The transcription service could not be started. 2 sessions will be transcribed the next time Ostrel starts.";
    EXPECT_EQ(c.activity().status(), AppStatus::error(givenUp));
    ASSERT_FALSE(backend.posted.empty());
    EXPECT_EQ(backend.posted.front(), "Transcription delayed: " + strings.text("error.serviceWait.unreachable"));
    EXPECT_EQ(backend.posted.back(), "Transcription postponed: " + givenUp);
    EXPECT_EQ(backend.posted.size(), 2u) << "the wait's banner, then the give-up's";
    for (const auto& folder : {first, second})
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending) << "for the next launch";
    EXPECT_EQ(rowsEndingWith(c, " - waits for the next start"), 2) << "nothing transcribes them in this run";
    EXPECT_EQ(rowsEndingWith(c, " - transcribing"), 0);
    c.activity().menuOpened();
    EXPECT_EQ(c.activity().status(), AppStatus::idle());
    EXPECT_FALSE(c.libraryChangeBlocked());
}

// A re-transcription never waits for the service: one that cannot reach it
// keeps the earlier transcript (its record is as before) and is told in the
// failure's own words; one a clean stop of the service cut off in its writes
// is told as interrupted and stays pending for the next launch. Either way no
// session waits, nothing is sent again in this run, and the library is free.
TEST_F(CoordinatorJobEndTest, AReTranscriptionThatCannotGoOnEndsAtOnce)
{
    using Status = SessionMeta::Transcript::Status;
    for (const bool reached : {false, true}) {
        SCOPED_TRACE(reached ? "cut off by a clean stop" : "the service cannot be reached");
        const fs::path folder =
            readySession(reached ? "05.03.2024-15.30-recorded" : "05.03.2024-14.30-recorded", SessionKind::recorded);
        const SessionMeta before = SessionMetaFile::read(folder);
        service.refuse(!reached);
        coordinator.reset();
        backend.posted.clear();
        auto& c = make();
        c.notifications().refreshAuthorization();
        c.reTranscribe(folder, std::string("gigaam"));
        if (reached) {
            const nlohmann::json cut = sentCall("transcribeRecorded");
            EXPECT_EQ(cut["a"][2], "gigaam");
            service.push(ServiceWire::started(test::callId(cut)));
            SessionMetaFile::update(folder, [](SessionMeta& m) { m.transcript.status = Status::pending; });
            std::ofstream(folder / "transcript.md.txt", std::ios::trunc) << "new text";
            service.push(ServiceWire::goodbye());
            service.end();
        }
        settleUntil([&] { return !c.flow().jobsInFlight() && !c.libraryChangeBlocked(); }, "the job did not end");
        EXPECT_EQ(c.resendScheduler().waiting(), 0);
        if (reached) {
            EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending) << "for the next launch";
            EXPECT_EQ(c.activity().status(), AppStatus::idle());
        } else {
            const std::string told = strings.text("error.xpc.unavailable");
            EXPECT_EQ(told, "The transcription service is not available.");
            EXPECT_EQ(SessionMetaFile::read(folder), before);
            EXPECT_EQ(c.activity().status(), AppStatus::error(told));
            EXPECT_EQ(backend.posted, std::vector<std::string>{"Transcription failed: " + told});
        }
        service.refuse(false);
        main.advanceSeconds(3600);
        settleSessionsFirst();
        EXPECT_FALSE(service.hasCall("ping"));
        EXPECT_FALSE(service.hasCall("transcribeRecorded")) << "sent again in this run";
    }
}

// Cancelled while its audio is probed, a re-transcription is recorded as
// cancelled at the job's end, and then rolled back: the earlier transcript's
// record comes last, whichever worker runs first.
TEST_F(CoordinatorJobEndTest, TheRollBackFollowsTheRecordOfACancelledJob)
{
    const fs::path folder = readySession("05.03.2024-14.30-dropped-Talk", SessionKind::dropped);
    const SessionMeta before = SessionMetaFile::read(folder);
    auto& c = make();
    c.reTranscribe(folder, std::nullopt);
    main.runUntilIdle();
    sessions.runUntilIdle(); // the session's metadata
    main.runUntilIdle();     // counted; its audio's probe waits on the session worker
    ASSERT_EQ(c.flow().foldersInFlight(), std::set<fs::path>{folder});
    c.flow().cancelTranscription();
    settleSessionsFirst();
    EXPECT_FALSE(c.flow().jobsInFlight());
    EXPECT_FALSE(service.hasCall("transcribeStreaming"));
    EXPECT_EQ(SessionMetaFile::read(folder), before);
    EXPECT_EQ(c.activity().status(), AppStatus::idle());
}

// "Cancel Transcription" while the launch's pass sends twenty pending
// sessions: three the service transcribed, one waits for the service after
// its link failed, one is sent to a service that never answers (not even the
// cancel) and whose link then fails, the rest are not sent yet. One cancel
// ends them all: each is ready or recorded cancelled, none is left pending,
// no failure is told, and the next launch sends none of them.
TEST_F(CoordinatorJobEndTest, ACancelWhileTheLaunchSendsTwentySessionsEndsEveryOne)
{
    using Status = SessionMeta::Transcript::Status;
    std::vector<fs::path> folders;
    for (int i = 0; i < 20; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "05.03.2024-%02d.%02d-recorded", 10 + i / 6, (i % 6) * 10);
        folders.push_back(pendingSession(name));
    }
    std::function<void()> cancel;
    around.makeCapture = [&](const AppCapture::Surroundings& app) -> AppCapture& {
        cancel = app.cancelTranscription;
        return around.seams;
    };
    defaults.set(AppCoordinator::onboardingDoneKey, true);
    auto& c = make();
    c.notifications().refreshAuthorization();
    c.start();
    std::set<fs::path> transcribed;
    const auto sessionOf = [](const nlohmann::json& call) { return fs::path(call["a"][0].get<std::string>()); };
    // Each next job goes out from inside the completion the client reports.
    const auto nextSent = [&] {
        settleUntil([&] { return service.hasCall("transcribeRecorded"); }, "the pass sent nothing more");
        return sentCall("transcribeRecorded");
    };
    for (int i = 0; i < 3; ++i) {
        const nlohmann::json call = nextSent();
        const fs::path folder = sessionOf(call);
        SessionMetaFile::update(folder, [](SessionMeta& m) { m.transcript.status = Status::ready; });
        transcribed.insert(folder);
        service.push(ServiceWire::reply(test::callId(call), std::nullopt));
    }
    nextSent();
    service.end(); // lost before it began: it waits for the service
    settleUntil([&] { return c.resendScheduler().waiting() == 1; }, "no session waits for the service");
    nextSent(); // the service never answers it
    const auto banners = backend.posted.size();
    ASSERT_TRUE(cancel);
    cancel();
    EXPECT_EQ(c.activity().status(), AppStatus::idle());
    settleUntil([&] { return service.hasCall("cancelAll"); }, "the service was not asked to cancel");
    service.end(); // nor the cancel: its link fails
    settleUntil([&] { return !c.flow().jobsInFlight() && !c.libraryChangeBlocked(); }, "the jobs did not end");
    main.advanceSeconds(3600);
    settleSessionsFirst();
    for (const auto& folder : folders) {
        const auto meta = SessionMetaFile::read(folder);
        if (transcribed.contains(folder)) {
            EXPECT_EQ(meta.transcript.status, Status::ready) << folder;
            continue;
        }
        EXPECT_EQ(meta.transcript.status, Status::failed) << folder;
        EXPECT_EQ(meta.transcript.error, std::optional<std::string>("transcription.cancelled")) << folder;
    }
    EXPECT_EQ(std::vector<std::string>(backend.posted.begin() + std::ptrdiff_t(banners), backend.posted.end()),
              std::vector<std::string>{})
        << "a failure was told after the cancel";
    EXPECT_EQ(c.activity().status(), AppStatus::idle());
    EXPECT_FALSE(service.hasCall("transcribeRecorded"));

    coordinator.reset(); // the next launch
    auto& next = make();
    next.start();
    settleSessionsFirst();
    main.advanceSeconds(60);
    settleSessionsFirst();
    EXPECT_FALSE(service.hasCall("transcribeRecorded")) << "the next launch sent a cancelled session";
}

// Cut off twice in its writes, a session is failed by the crash verdict; the
// roll-back that follows leaves the verdict standing, as it leaves a session
// cut off once pending for the next launch.
TEST_F(CoordinatorJobEndTest, TheRollBackLeavesTheCrashVerdictStanding)
{
    using Status = SessionMeta::Transcript::Status;
    const fs::path folder = readySession("05.03.2024-14.30-recorded", SessionKind::recorded);
    auto& c = make();
    c.reTranscribe(folder, std::nullopt);
    serviceDiesInItsWrites(sentCall("transcribeRecorded"), folder);
    settleSessionsFirst();
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending);
    ASSERT_EQ(c.activity().status(), AppStatus::idle()) << "interrupted, not failed";

    c.reTranscribe(folder, std::nullopt);
    serviceDiesInItsWrites(sentCall("transcribeRecorded"), folder);
    settleSessionsFirst();
    const auto meta = SessionMetaFile::read(folder);
    EXPECT_EQ(meta.transcript.status, Status::failed);
    EXPECT_EQ(meta.transcript.error, std::optional<std::string>("service.crashed"));
    EXPECT_EQ(c.activity().status(), AppStatus::error(strings.text("error.service.crashed.recorded")));
}

} // namespace
