// The auxiliary windows over a fake factory and a manual executor: build
// once and reuse, the consent correction, the activation policy, the
// onboarding and settings callbacks, the prewarm deadline and the
// notification re-fronting.
#include "OstrelApp/AppActivation.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/Coordinator/AuxiliaryWindows.hpp"
#include "OstrelApp/Coordinator/LanguageChoice.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Notifications.hpp"
#include "OstrelApp/Onboarding/ModelPrepError.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/CoordinatorFakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Stands in for a real window. Each call is logged into the factory's log, and alive is what
// exists() answers, so a test can make the window vanish. close() logs first and then calls
// onWillClose, the way a real window announces that it is closing.
struct FakeWindow : AuxiliaryWindow {
    std::string name;
    std::vector<std::string>* log = nullptr;
    bool alive = true;
    std::function<void()> onWillClose;
    bool exists() const override { return alive; }
    void bringToFront() override { log->push_back("front " + name); }
    void close() override
    {
        log->push_back("close " + name);
        if (onWillClose)
            onWillClose();
    }
};

// Logs every build request and keeps the last arguments and window of each kind, so tests can call
// the callbacks AuxiliaryWindows handed over.
struct FakeFactory : AuxiliaryWindowFactory {
    std::vector<std::string> log;
    std::optional<OnboardingWindowArguments> onboarding;
    std::optional<SettingsWindowArguments> settings;
    std::shared_ptr<FakeWindow> onboardingWindow, settingsWindow, helpWindow, diagnosticsWindow;
    bool nothingForHelp = false;

    // Every window writes into this factory's log. The pointer stays valid because the factory is
    // a fixture member and outlives the windows the tests touch.
    std::shared_ptr<FakeWindow> window(const std::string& name)
    {
        auto w = std::make_shared<FakeWindow>();
        w->name = name;
        w->log = &log;
        return w;
    }
    std::shared_ptr<AuxiliaryWindow> makeOnboarding(OnboardingWindowArguments arguments) override
    {
        log.push_back("make onboarding at " + std::string(OnboardingSteps::name(arguments.initial.initialStep)));
        onboardingWindow = window("onboarding");
        // Wiring the arguments' onWillClose into the fake makes close() report back to
        // AuxiliaryWindows, just as the arguments ask.
        onboardingWindow->onWillClose = arguments.onWillClose;
        onboarding = std::move(arguments);
        return onboardingWindow;
    }
    std::shared_ptr<AuxiliaryWindow> makeSettings(SettingsWindowArguments arguments) override
    {
        log.push_back("make settings");
        settings = std::move(arguments);
        return settingsWindow = window("settings");
    }
    std::shared_ptr<AuxiliaryWindow> makeHelp(const Path& root) override
    {
        log.push_back("make help " + root.string());
        // With nothingForHelp set, the factory still logs the request but returns no window, as a
        // factory without a help view would.
        if (nothingForHelp)
            return nullptr;
        return helpWindow = window("help");
    }
    // Called for a help window that already exists when the library root has moved; here it only
    // logs the new root.
    void replaceHelpRoot(AuxiliaryWindow&, const Path& root) override { log.push_back("help root " + root.string()); }
    std::shared_ptr<AuxiliaryWindow> makeAudioDiagnostics() override
    {
        log.push_back("make diagnostics");
        return diagnosticsWindow = window("diagnostics");
    }
};

// Lets each test choose the notification authorization status the shell sees.
struct Backend : test::QuietBackend {
    NotificationAuthorization status = NotificationAuthorization::notDetermined;
    NotificationAuthorization authorizationStatus() override { return status; }
};

class AuxiliaryWindowsTest : public ::testing::Test {
protected:
    // The activation policy is shared across tests, so each test starts it as accessory.
    void SetUp() override { AppActivation::policy().set(ActivationPolicy::accessory); }

    // Builds a fresh AuxiliaryWindows over the fixture's members. The lambdas capture this, so any
    // later change to languages, libraryRoot, busy, applyAnswer or picked is seen on the next
    // call.
    AuxiliaryWindows& make()
    {
        windows = std::make_unique<AuxiliaryWindows>(AuxiliaryWindows::Environment{
            .main = main,
            .clock = clock,
            .defaults = defaults,
            .store = store,
            .notifications = notifications,
            .menu = menu,
            .factory = factory,
            .ping = [this](AuxiliaryWindows::PingReply reply) { pingReply = std::move(reply); },
            .prewarm =
                [this](const std::string& engine, AuxiliaryWindows::PrewarmReply reply) {
                    // Logs which engine is prewarmed and keeps the reply for the test to call.
                    factory.log.push_back("prewarm " + engine);
                    prewarmReply = std::move(reply);
                },
            .preferredLanguages = [this] { return languages; },
            .home = "/home/u",
            .libraryRoot = [this] { return libraryRoot; },
            .cachesRoot = "/home/u/.cache/ostrel",
            .libraryBusy = [this] { return busy; },
            .applyLibraryFolderChange =
                [this] {
                    // Logs the folder the store already holds when the apply runs, which shows
                    // that the path was stored first.
                    factory.log.push_back("apply folder " + store->settings.libraryFolderPath.value_or(""));
                    return applyAnswer;
                },
            .presentLibraryBusyAlert =
                [this](LibraryBusy reason) { factory.log.push_back("busy alert " + std::string(libraryBusyKeys(reason).title)); },
            .presentLibraryFolderUnusable =
                [this](const fs::path& folder) { factory.log.push_back("unusable alert " + folder.string()); },
            .pickLibraryFolder =
                [this](const std::optional<fs::path>& suggested) {
                    // Logs the suggested folder and answers picked; nullopt by default, which acts
                    // as a cancelled picker.
                    factory.log.push_back("pick " + suggested.value_or("").string());
                    return picked;
                },
            .activateFunctionality = [this] { factory.log.push_back("activate"); },
        });
        return *windows;
    }

    void consent() { EULAAcceptance::recordAcceptance(*defaults, clock.now()); }
    std::vector<std::string>& log() { return factory.log; }

    ManualExecutor main;
    // A fixed start, 490000 hours after the epoch, keeps clock.now() the same on every run.
    ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::hours(490000))};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<test::FixedSettingsStore> store = std::make_shared<test::FixedSettingsStore>();
    AppStrings strings = AppStrings::loadBundled("en");
    Backend backend;
    Notifications notifications{strings, backend};
    MenuBarController menu{strings, clock, main};
    FakeFactory factory;
    std::vector<std::string> languages{"en-US"};
    fs::path libraryRoot = "/home/u/Ostrel";
    std::optional<LibraryBusy> busy;
    bool applyAnswer = true;
    std::optional<fs::path> picked;
    AuxiliaryWindows::PingReply pingReply;
    AuxiliaryWindows::PrewarmReply prewarmReply;
    // Members are destroyed in reverse order, so windows, declared last, goes before everything it
    // refers to.
    std::unique_ptr<AuxiliaryWindows> windows;
};

TEST_F(AuxiliaryWindowsTest, ConsentCorrectsOnlyTheStepsAfterTheAgreement)
{
    // The steps run in order, and the check below relies on eula's raw value to split them.
    const std::vector<OnboardingStep> steps = {OnboardingStep::welcome,    OnboardingStep::eula,
                                               OnboardingStep::permissions, OnboardingStep::model,
                                               OnboardingStep::library,    OnboardingStep::done};
    for (const bool consented : {false, true}) {
        for (const auto step : steps) {
            // Fresh defaults on each pass keep a consent recorded on an earlier pass from carrying
            // over.
            defaults = std::make_shared<InMemoryUserDefaults>();
            if (consented)
                consent();
            factory.onboarding.reset();
            make().showOnboarding(step, std::nullopt);
            ASSERT_TRUE(factory.onboarding);
            // Without consent, any step after eula is moved back to eula, and steps up to eula
            // stay as asked. With consent nothing moves. For example, model without consent opens
            // at eula.
            const bool corrected = !consented && OnboardingSteps::rawValue(step) > OnboardingSteps::rawValue(OnboardingStep::eula);
            EXPECT_EQ(factory.onboarding->initial.initialStep, corrected ? OnboardingStep::eula : step)
                << OnboardingSteps::name(step) << " consent " << consented;
        }
    }
}

TEST_F(AuxiliaryWindowsTest, OnboardingIsBuiltOnceAndFrontedTwiceAfterThePolicyChange)
{
    consent();
    auto& w = make();
    // Showing onboarding switches the policy to regular, builds the window and fronts it once; a
    // second front follows on the main executor after a short delay.
    w.showOnboarding(OnboardingStep::model, EngineKind::gigaam);
    EXPECT_EQ(AppActivation::policy().get(), ActivationPolicy::regular);
    EXPECT_EQ(log(), (std::vector<std::string>{"make onboarding at model", "front onboarding"}));
    EXPECT_EQ(factory.onboarding->initial.modelIntent, EngineKind::gigaam);
    // A gigaam model intent also sets selectGigaam in the initial arguments.
    EXPECT_TRUE(factory.onboarding->initial.selectGigaam);
    EXPECT_EQ(factory.onboarding->notifications, &notifications);
    main.advanceSeconds(0.2);
    EXPECT_EQ(log().back(), "front onboarding");
    // Exactly three entries: the build and the two fronts.
    EXPECT_EQ(log().size(), 3u);
}

TEST_F(AuxiliaryWindowsTest, ASecondCallAfterClosingReusesTheWindowAndAppliesNothing)
{
    consent();
    auto& w = make();
    w.showOnboarding(OnboardingStep::welcome, std::nullopt);
    // The fake's close fires onWillClose, and that alone returns the policy to accessory.
    factory.onboardingWindow->close();
    EXPECT_EQ(AppActivation::policy().get(), ActivationPolicy::accessory);
    const auto first = w.onboardingWindow();
    log().clear();
    // The second call reuses the same window, does not rebuild it and only fronts it. The
    // factory's arguments still show the first call's welcome step, not the model step asked for
    // here.
    w.showOnboarding(OnboardingStep::model, EngineKind::whisper);
    EXPECT_EQ(w.onboardingWindow(), first);
    EXPECT_EQ(log(), (std::vector<std::string>{"front onboarding"}));
    EXPECT_EQ(factory.onboarding->initial.initialStep, OnboardingStep::welcome);
    EXPECT_EQ(AppActivation::policy().get(), ActivationPolicy::regular);
}

TEST_F(AuxiliaryWindowsTest, PolicyChangesOnlyThroughTheOnboarding)
{
    auto& w = make();
    w.showSettings();
    w.showHelp();
    w.showAudioDiagnostics();
    EXPECT_EQ(AppActivation::policy().get(), ActivationPolicy::accessory);
    w.showOnboarding(OnboardingStep::welcome, std::nullopt);
    ASSERT_EQ(AppActivation::policy().get(), ActivationPolicy::regular);
    // Closing another window, or a close without a window while onboarding exists, changes nothing.
    w.windowWillClose(factory.settingsWindow.get());
    w.windowWillClose(factory.helpWindow.get());
    w.windowWillClose(nullptr);
    EXPECT_EQ(AppActivation::policy().get(), ActivationPolicy::regular);
    // Only the onboarding window's own close returns the policy to accessory.
    w.windowWillClose(factory.onboardingWindow.get());
    EXPECT_EQ(AppActivation::policy().get(), ActivationPolicy::accessory);
}

TEST_F(AuxiliaryWindowsTest, ACloseWithoutAWindowBeforeAnyOnboardingMakesAnAccessory)
{
    auto& w = make();
    // Set to regular by hand; with no onboarding ever built, a close without a window makes the
    // app an accessory.
    AppActivation::policy().set(ActivationPolicy::regular);
    w.windowWillClose(nullptr);
    EXPECT_EQ(AppActivation::policy().get(), ActivationPolicy::accessory);
}

TEST_F(AuxiliaryWindowsTest, SettingsAndDiagnosticsAreBuiltOnceHelpGetsTheCurrentRoot)
{
    auto& w = make();
    w.showSettings();
    w.showSettings();
    w.showAudioDiagnostics();
    w.showAudioDiagnostics();
    w.showHelp();
    // Moving the root between the two calls makes the second showHelp hand the new root to the
    // existing window rather than build another.
    libraryRoot = "/mnt/moved";
    w.showHelp();
    EXPECT_EQ(log(), (std::vector<std::string>{"make settings", "front settings", "front settings", "make diagnostics",
                                               "front diagnostics", "front diagnostics", "make help /home/u/Ostrel",
                                               "front help", "help root /mnt/moved", "front help"}));
}

TEST_F(AuxiliaryWindowsTest, AFactoryWithoutTheViewShowsNothingAndTriesAgainLater)
{
    // A factory that returns no help view leaves helpWindow empty and fronts nothing, and each
    // later showHelp asks the factory again.
    factory.nothingForHelp = true;
    auto& w = make();
    w.showHelp();
    w.showHelp();
    EXPECT_EQ(log(), (std::vector<std::string>{"make help /home/u/Ostrel", "make help /home/u/Ostrel"}));
    EXPECT_EQ(w.helpWindow(), nullptr);
}

TEST_F(AuxiliaryWindowsTest, ModelChoiceTable)
{
    struct Row {
        bool g, w, ru;
        const char* engine;
        const char* language;
    };
    // Each row feeds g, w and ru into onApplyModelChoice and expects the stored engine and
    // language. For example, true, true, false gives gigaam with auto, and all false gives whisper
    // with ru.
    const std::vector<Row> rows = {{true, true, false, "gigaam", "auto"},
                                   {false, true, true, "whisper", "ru"},
                                   {true, false, false, "gigaam", "ru"},
                                   {false, false, false, "whisper", "ru"}};
    make().showOnboarding(OnboardingStep::welcome, std::nullopt);
    for (const auto& r : rows) {
        // The menu language is reset to "xx" before each row, so a match proves the callback set
        // it.
        menu.setLanguage("xx");
        factory.onboarding->callbacks.onApplyModelChoice(r.g, r.w, r.ru);
        EXPECT_EQ(store->settings.sttEngine, r.engine);
        EXPECT_EQ(store->settings.language, r.language);
        EXPECT_EQ(menu.language(), r.language);
    }
}

TEST_F(AuxiliaryWindowsTest, ThePingTimesOutAtThirtySecondsAsHelperUnavailable)
{
    make().showOnboarding(OnboardingStep::welcome, std::nullopt);
    std::optional<Outcome<std::monostate>> result;
    // Prewarming starts with a ping, whose reply the fixture keeps in pingReply without answering.
    factory.onboarding->callbacks.prewarm({}, [&](Outcome<std::monostate> o) { result = std::move(o); });
    ASSERT_TRUE(pingReply);
    // One nanosecond before 30 s nothing has arrived. At exactly 30 s the result is a
    // ModelPrepError.
    main.advance(std::chrono::seconds(30) - std::chrono::nanoseconds(1));
    EXPECT_FALSE(result);
    main.advance(std::chrono::nanoseconds(1));
    ASSERT_TRUE(result);
    EXPECT_THROW(result->get(), ModelPrepError);
    // The late reply changes nothing and prewarms nothing.
    pingReply("pong", nullptr);
    main.runUntilIdle();
    EXPECT_EQ(std::count(log().begin(), log().end(), "prewarm whisper"), 0);
}

TEST_F(AuxiliaryWindowsTest, APingFailureIsHelperUnavailableAPrewarmErrorPassesUnchanged)
{
    // A store set to gigaam and ru makes the prewarm ask for gigaam.
    store->settings.language = "ru";
    store->settings.sttEngine = "gigaam";
    make().showOnboarding(OnboardingStep::welcome, std::nullopt);
    std::optional<Outcome<std::monostate>> result;
    const auto run = [&] {
        result.reset();
        factory.onboarding->callbacks.prewarm({}, [&](Outcome<std::monostate> o) { result = std::move(o); });
    };
    run();
    // A failed ping gives ModelPrepError at once, and no prewarm starts.
    pingReply("", std::make_exception_ptr(std::runtime_error("refused")));
    ASSERT_TRUE(result);
    EXPECT_THROW(result->get(), ModelPrepError);

    run();
    pingReply("pong", nullptr);
    // Runs the work queued on main before checking that the prewarm request went out.
    main.runUntilIdle();
    EXPECT_EQ(log().back(), "prewarm gigaam");
    // A prewarm error reaches the caller unchanged, as the same logic_error and not wrapped in a
    // ModelPrepError.
    prewarmReply(std::make_exception_ptr(std::logic_error("engine broken")));
    ASSERT_TRUE(result);
    EXPECT_THROW(result->get(), std::logic_error);

    run();
    pingReply("pong", nullptr);
    main.runUntilIdle();
    prewarmReply(nullptr);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->hasValue());
    // Nothing of the deadline is left behind.
    main.advanceSeconds(60);
}

TEST_F(AuxiliaryWindowsTest, ConsentIsRecordedEvenOnceTheWindowsAreGone)
{
    make().showOnboarding(OnboardingStep::welcome, std::nullopt);
    // The copied callbacks outlive the windows below.
    auto callbacks = factory.onboarding->callbacks;
    callbacks.onAcceptEULA();
    EXPECT_TRUE(EULAAcceptance::isAccepted(*defaults));
    EXPECT_EQ(log().back(), "activate");

    // With the windows gone, accepting still records consent but no longer activates anything.
    windows.reset();
    // Removing the version key makes consent count as not given, so the second accept has to
    // record it again.
    defaults->remove(EULAAcceptance::versionKey);
    log().clear();
    callbacks.onAcceptEULA();
    EXPECT_TRUE(EULAAcceptance::isAccepted(*defaults));
    EXPECT_TRUE(log().empty());
    // The others answer their neutral value.
    EXPECT_EQ(callbacks.onChooseLibraryFolder(), std::nullopt);
    callbacks.onFinished();
    callbacks.onReactivate();
    callbacks.onApplyModelChoice(true, false, false);
    // Expects whisper, whereas with the windows alive the same flags give gigaam (the table's
    // third row).
    EXPECT_EQ(store->settings.sttEngine, "whisper");
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(callbacks.resolvedEngine(), EngineKind::whisper);
}

TEST_F(AuxiliaryWindowsTest, FinishingMarksOnboardingDoneClosesAndRefreshesPermission)
{
    auto& w = make();
    w.showOnboarding(OnboardingStep::welcome, std::nullopt);
    log().clear();
    backend.status = NotificationAuthorization::authorized;
    // Finishing sets the done key and closes the window, and that close returns the policy to
    // accessory. Notification permission is refreshed on main, so it reads as granted only after
    // runUntilIdle. The window object itself is kept.
    factory.onboarding->callbacks.onFinished();
    EXPECT_TRUE(defaults->boolean(AppCoordinator::onboardingDoneKey));
    EXPECT_EQ(log(), (std::vector<std::string>{"close onboarding"}));
    EXPECT_EQ(AppActivation::policy().get(), ActivationPolicy::accessory);
    EXPECT_FALSE(notifications.authorizationGranted());
    main.runUntilIdle();
    EXPECT_TRUE(notifications.authorizationGranted());
    EXPECT_EQ(w.onboardingWindow(), factory.onboardingWindow);
}

// The settings window watches the notification server through the shell's
// Notifications, as long as it holds the subscription.
TEST_F(AuxiliaryWindowsTest, TheSettingsWindowWatchesTheNotificationServer)
{
    make().showSettings();
    ASSERT_TRUE(factory.settings);
    ASSERT_TRUE(factory.settings->watchNotificationService);
    int heard = 0;
    {
        // Changes are heard only while the returned subscription lives; after the block ends, a
        // server change reaches no one.
        auto watch = factory.settings->watchNotificationService([&] { ++heard; });
        ASSERT_TRUE(backend.onServiceChanged);
        backend.onServiceChanged();
        EXPECT_EQ(heard, 1);
    }
    backend.onServiceChanged();
    EXPECT_EQ(heard, 1);
}

TEST_F(AuxiliaryWindowsTest, ChoosingTheLibraryFolder)
{
    auto& w = make();
    // While the library is busy, the busy alert appears and the picker never opens.
    busy = LibraryBusy::resending;
    EXPECT_EQ(w.chooseLibraryFolderFromOnboarding(), std::nullopt);
    EXPECT_EQ(log(), (std::vector<std::string>{"busy alert settings.libraryFolder.busy.resending.title"}));

    busy = std::nullopt;
    log().clear();
    EXPECT_EQ(w.chooseLibraryFolderFromOnboarding(), std::nullopt);
    // When not busy, the picker suggests the home folder's Documents. A cancelled pick gives
    // nullopt and applies nothing.
    EXPECT_EQ(log(), (std::vector<std::string>{"pick /home/u/Documents"}));

    picked = "/home/u/Calls";
    log().clear();
    // A picked folder is stored and applied, and the answer shortens the home prefix:
    // /home/u/Calls comes back as ~/Calls.
    EXPECT_EQ(w.chooseLibraryFolderFromOnboarding(), "~/Calls");
    EXPECT_EQ(log(), (std::vector<std::string>{"pick /home/u/Documents", "apply folder /home/u/Calls"}));

    applyAnswer = false;
    // An apply that fails gives nullopt.
    EXPECT_EQ(w.chooseLibraryFolderFromOnboarding(), std::nullopt);
}

// A folder the settings cannot hold (its path is not UTF-8 text) is refused
// with the unusable alert and never applied, from onboarding and from the
// settings window alike.
TEST_F(AuxiliaryWindowsTest, FolderTheSettingsCannotHoldIsRefusedAsUnusable)
{
    auto& w = make();
    picked = "/home/u/\xff";
    // The store refuses the path, so the unusable alert appears and no apply entry is logged.
    store->refusing = true;
    EXPECT_EQ(w.chooseLibraryFolderFromOnboarding(), std::nullopt);
    EXPECT_EQ(log(), (std::vector<std::string>{"pick /home/u/Documents", "unusable alert /home/u/\xff"}));

    w.showSettings();
    // The arguments are copied so they can be called after the windows are destroyed; after that,
    // onLibraryFolderNotStored shows no alert.
    const auto args = *factory.settings;
    log().clear();
    args.onLibraryFolderNotStored("/home/u/\xff");
    EXPECT_EQ(log(), (std::vector<std::string>{"unusable alert /home/u/\xff"}));
    windows.reset();
    args.onLibraryFolderNotStored("/home/u/\xff");
    EXPECT_EQ(log().size(), 1u);
}

TEST_F(AuxiliaryWindowsTest, SettingsArgumentsCallBackWeakly)
{
    auto& w = make();
    w.showSettings();
    // While the windows live, the copied callbacks read the fixture's current root and busy state.
    auto args = *factory.settings;
    EXPECT_EQ(args.cachesRoot, "/home/u/.cache/ostrel");
    EXPECT_EQ(args.store, store);
    libraryRoot = "/mnt/now";
    EXPECT_EQ(args.libraryRoot(), "/mnt/now");
    busy = LibraryBusy::recording;
    EXPECT_EQ(args.libraryBusy(), LibraryBusy::recording);
    EXPECT_TRUE(args.onLibraryFolderChanged());
    args.onOpenOnboardingModelStep(EngineKind::whisper);
    // No consent was recorded, so the model step is moved back to eula, yet the whisper intent is
    // kept.
    EXPECT_EQ(factory.onboarding->initial.initialStep, OnboardingStep::eula); // no consent
    EXPECT_EQ(factory.onboarding->initial.modelIntent, EngineKind::whisper);
    args.onOpenAudioDiagnostics();
    EXPECT_TRUE(w.audioDiagnosticsWindow());

    windows.reset();
    log().clear();
    EXPECT_EQ(args.libraryRoot(), "/home/u/Ostrel"); // the root when the window was built
    // After destruction, the callbacks answer neutral values (nullopt and false) and reach no
    // window.
    EXPECT_EQ(args.libraryBusy(), std::nullopt);
    EXPECT_FALSE(args.onLibraryFolderChanged());
    args.onReopenOnboarding();
    args.enableNotifications();
    EXPECT_TRUE(log().empty());
}

TEST_F(AuxiliaryWindowsTest, NotificationPermissionFrontsSettingsTwiceOnlyWhenItAsked)
{
    auto& w = make();
    w.enableNotificationsFromSettings(); // no settings window: nothing to front
    EXPECT_TRUE(log().empty());
    w.showSettings();
    log().clear();

    // Already authorized: no fronting, even a second later.
    backend.status = NotificationAuthorization::authorized;
    w.enableNotificationsFromSettings();
    main.advanceSeconds(1);
    EXPECT_TRUE(log().empty());

    backend.status = NotificationAuthorization::notDetermined;
    // Not yet determined: the settings window is fronted at once and again after 0.2 s.
    w.enableNotificationsFromSettings();
    EXPECT_EQ(log(), (std::vector<std::string>{"front settings"}));
    main.advanceSeconds(0.2);
    EXPECT_EQ(log(), (std::vector<std::string>{"front settings", "front settings"}));

    log().clear();
    w.enableNotificationsFromSettings();
    // A window that no longer exists before the delayed front is skipped.
    factory.settingsWindow->alive = false;
    main.advanceSeconds(0.2);
    EXPECT_EQ(log(), (std::vector<std::string>{"front settings"}));

    log().clear();
    factory.settingsWindow->alive = true;
    w.enableNotificationsFromSettings();
    // When AuxiliaryWindows is destroyed before the delayed front, that front never happens.
    windows.reset();
    main.advanceSeconds(0.2);
    EXPECT_EQ(log(), (std::vector<std::string>{"front settings"}));
}

// setLanguage over a models folder with or without the Whisper pack.
class LanguageChoiceTest : public AuxiliaryWindowsTest {
protected:
    // Removes the temporary models folder that the pack test creates.
    void TearDown() override { fs::remove_all(models); }
    LanguageChoice::Environment env()
    {
        return {.store = store,
                .menu = menu,
                .modelsRoot = models,
                .runAlert =
                    [this](const LanguageAlert& a) {
                        log().push_back("alert " + a.messageKey);
                        return answer;
                    },
                .showOnboarding =
                    [this](OnboardingStep step, std::optional<EngineKind> e) {
                        log().push_back(std::string("onboarding ") + std::string(OnboardingSteps::name(step)) + " " +
                                        (e ? std::string(EngineKinds::rawValue(*e)) : "-"));
                    }};
    }
    // Named after this process's id so concurrent runs do not share one folder.
    fs::path models = fs::temp_directory_path() / ("ostrel-language-" + std::to_string(::getpid()));
    int answer = 1;
};

TEST_F(LanguageChoiceTest, CasesOfTheLanguageChoice)
{
    store->settings.sttEngine = "gigaam";
    // "en" without the pack: stored, alert, download opens the model step for Whisper.
    answer = 0;
    // With answer 0 the alert's download choice opens the model step for Whisper. The language is
    // stored anyway, and the active model shown becomes Whisper.
    LanguageChoice::setLanguage("en", env());
    EXPECT_EQ(store->settings.language, "en");
    EXPECT_EQ(menu.language(), "en");
    EXPECT_EQ(menu.activeModel(), "Whisper Tarvik Turbo v3");
    EXPECT_EQ(log(), (std::vector<std::string>{"alert alert.language.needsWhisper", "onboarding model whisper"}));

    // Cancel: stored, nothing more.
    log().clear();
    answer = 1;
    // With answer 1 the alert is cancelled, and only the stored language changes.
    LanguageChoice::setLanguage("auto", env());
    EXPECT_EQ(store->settings.language, "auto");
    EXPECT_EQ(log(), (std::vector<std::string>{"alert alert.language.needsWhisper"}));

    // "ru" never asks; GigaAM only with the gigaam engine.
    log().clear();
    // "ru" never alerts, and the active model follows the stored engine.
    LanguageChoice::setLanguage("ru", env());
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(menu.activeModel(), "GigaAM v3");
    store->settings.sttEngine = "whisper";
    LanguageChoice::setLanguage("ru", env());
    EXPECT_EQ(menu.activeModel(), "Whisper Tarvik Turbo v3");
}

TEST_F(LanguageChoiceTest, WithThePackInstalledOnlySettingsAndMenuChange)
{
    // Creating every missing marker file makes the Whisper pack count as present.
    for (const auto& marker : ModelCatalog::missingMarkers(EngineKind::whisper, models)) {
        const fs::path file = ModelCatalog::modelDir(EngineKind::whisper, models) / marker;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    ASSERT_TRUE(ModelCatalog::isPresent(EngineKind::whisper, models));
    // With the pack present, the language change stores settings and menu and shows no alert.
    LanguageChoice::setLanguage("auto", env());
    EXPECT_EQ(store->settings.language, "auto");
    EXPECT_EQ(menu.language(), "auto");
    EXPECT_TRUE(log().empty());
}

} // namespace
