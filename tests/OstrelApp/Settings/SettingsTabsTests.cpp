/*
 * Exercises the settings window's models: SettingsModel over a CountingStore, the Recording tab's
 * sliders, microphone and library folder rows, and the General tab's language restart, login item,
 * notification row, onboarding replay and shortcut recorders. Fixtures build the models with
 * seams, which are lambdas that record events, answer at once or hold the answer for the test to
 * give later, or stand in for the system. Each test drives a model through its calls and checks
 * what reached the store, the seams and the observables. Several tests destroy the tab before a
 * held answer or a timer fires, to check that the late callback changes nothing.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Settings/CountingStore.hpp"
#include "OstrelApp/Settings/GeneralTabModel.hpp"
#include "OstrelApp/Settings/RecordingTabModel.hpp"
#include "OstrelApp/Settings/SettingsModel.hpp"
#include "OstrelApp/ShortcutBindings.hpp"
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelApp/SystemLog.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace ostrel {
namespace {

using test::CountingStore;

// Swaps in a sink that collects the system log's lines and puts the previous sink back on
// destruction, so captured lines cover only its own lifetime.
struct LogCapture {
    std::vector<std::string> lines;
    SystemLog::Sink previous = SystemLog::setSink([this](std::string_view l) { lines.emplace_back(l); });
    ~LogCapture() { SystemLog::setSink(previous); }
};

TEST(SettingsModel, AnotherWritersChangeSurvivesALaterChangeInTheWindow)
{
    CountingStore store;
    // The model takes its copy from the store here, when the store still holds the defaults.
    SettingsModel model(store);                 // window open
    store.value.language = "en";                // the menu sets the language
    store.value.sttEngine = "gigaam";           // onboarding stores its engine
    RecordingTabModel tab(model, {});
    // Each pre-roll position is 5 s, so position 2 saves 10 seconds. Only that field is written
    // onto the store's current value, so the other writers' language and engine survive.
    EXPECT_TRUE(tab.slider(RecordingTabModel::Slider::preRoll).positionChanged(2));
    EXPECT_EQ(store.value.preRollSeconds, 10);
    EXPECT_EQ(store.value.language, "en");
    EXPECT_EQ(store.value.sttEngine, "gigaam");
    // The window keeps showing the default language it loaded; the store is not read again.
    EXPECT_EQ(model.settings().language, "ru"); // shown values stay as loaded
}

TEST(SettingsModel, NeverWritesTheLibraryFolderOfTheWorkingCopy)
{
    CountingStore store;
    store.value.libraryFolderPath = "/data/P";
    SettingsModel model(store);
    // The working folder changes only the model's copy, and later saves still carry the store's
    // own folder.
    model.setWorkingLibraryFolder("/data/Q");
    model.change(&OstrelSettings::echoCancellation, false);
    EXPECT_EQ(store.value.libraryFolderPath, "/data/P");
    EXPECT_EQ(model.settings().libraryFolderPath, "/data/Q");
    EXPECT_FALSE(store.value.echoCancellation);
}

TEST(SettingsModel, FailedSaveIsLoggedAndNotCountedAsSaved)
{
    CountingStore store;
    store.failing = true;
    SettingsModel model(store);
    int saved = 0;
    model.onSaved = [&] { ++saved; };
    LogCapture log;
    // A throwing save makes change return false and skips onSaved. The one log line carries the
    // exception's message.
    EXPECT_FALSE(model.change(&OstrelSettings::redactPII, true));
    EXPECT_EQ(saved, 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("disk full"), std::string::npos);
}

TEST(SliderRow, SavesOncePerIntegerChangeAndRoundsHalvesAway)
{
    CountingStore store;
    SettingsModel model(store);
    RecordingTabModel tab(model, {});
    auto& row = tab.slider(RecordingTabModel::Slider::preRoll);
    for (int p : {7, 8, 9})
        row.positionChanged(p);
    EXPECT_EQ(store.saves, 3);
    row.positionChanged(9);
    EXPECT_EQ(store.saves, 3);
    // Values the control reports are rounded with halves away from zero, so 32.5 gives 33 and 32.4
    // gives 32. 32.2 also rounds to 32, so nothing changes and it returns false.
    EXPECT_TRUE(row.controlReported(32.5));
    EXPECT_EQ(store.value.preRollSeconds, 33);
    EXPECT_TRUE(row.controlReported(32.4));
    EXPECT_EQ(store.value.preRollSeconds, 32);
    EXPECT_FALSE(row.controlReported(32.2));
    EXPECT_EQ(store.saves, 5);
    // The echo cancellation switch also saves, which makes 6 saves.
    tab.setEchoCancellation(false);
    EXPECT_EQ(store.saves, 6);
}

TEST(SliderRow, RangesAndSteps)
{
    CountingStore store;
    SettingsModel model(store);
    RecordingTabModel tab(model, {});
    struct Case { RecordingTabModel::Slider which; int64_t min, max; int positions; };
    // Pre-roll covers 0 to 120 s in 24 steps of 5 s, the watchdog 30 to 600 s in 57 steps of 10 s,
    // and the minimum call length 0 to 300 s in 60 steps of 5 s.
    for (auto c : {Case{RecordingTabModel::Slider::preRoll, 0, 120, 24},
                   Case{RecordingTabModel::Slider::watchdog, 30, 600, 57},
                   Case{RecordingTabModel::Slider::minCallDuration, 0, 300, 60}}) {
        auto& row = tab.slider(c.which);
        EXPECT_EQ(row.positions(), c.positions);
        EXPECT_EQ(row.secondsAt(0), c.min);
        EXPECT_EQ(row.secondsAt(row.positions()), c.max);
        // A position past the end clamps to the maximum.
        EXPECT_EQ(row.secondsAt(row.positions() + 3), c.max);
    }
}

TEST(SliderRow, OutOfRangeValuesOpenWithoutWritingAndShowTheStoredNumber)
{
    AppStrings::setShared(AppStrings::loadBundled("en"));
    CountingStore store;
    store.value.preRollSeconds = 500;
    store.value.watchdogSeconds = 5;
    store.value.minCallDurationSeconds = 0;
    SettingsModel model(store);
    RecordingTabModel tab(model, {});
    auto& preRoll = tab.slider(RecordingTabModel::Slider::preRoll);
    auto& watchdog = tab.slider(RecordingTabModel::Slider::watchdog);
    // Out-of-range stored values put the knob at the nearest end, but the text shows the stored
    // number, and opening the tab saves nothing.
    EXPECT_EQ(preRoll.position(), preRoll.positions());
    EXPECT_EQ(watchdog.position(), 0);
    const std::string unit = AppStrings::shared().text("settings.unit.seconds");
    EXPECT_EQ(preRoll.valueText(), "500 " + unit);
    EXPECT_EQ(watchdog.valueText(), "5 " + unit);
    EXPECT_EQ(tab.slider(RecordingTabModel::Slider::minCallDuration).valueText(), "0 " + unit);
    EXPECT_EQ(store.saves, 0);
    // The user moves it: then the in-range value is written.
    EXPECT_TRUE(preRoll.positionChanged(preRoll.positions()));
    // Moving the knob replaces the stored 500 with the in-range 120.
    EXPECT_EQ(store.value.preRollSeconds, 120);
}

struct Shortcuts final : ShortcutBindings {
    // std::less<> allows lookups by string_view without building a string. An unknown name gives
    // an empty combination.
    std::map<std::string, std::string, std::less<>> values;
    std::string combination(std::string_view name) const override
    {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
    ShortcutChange setCombination(std::string_view name, std::string_view c) override
    {
        values[std::string(name)] = std::string(c);
        // Always returns a value-initialized ShortcutChange.
        return {};
    }
    // Records each recorder's taking and leaving of the keyboard, in order.
    void setRecording(bool recording) override { recordings.push_back(recording); }
    std::vector<bool> recordings;
};

// Registering sets the status to enabled and unregistering sets it to disabled, unless failing is
// set, in which case both throw before changing anything.
struct FakeLoginItem final : LoginItem {
    LoginItemStatus state = LoginItemStatus::disabled;
    bool failing = false;
    LoginItemStatus status() override { return state; }
    void registerItem(const std::filesystem::path& program) override
    {
        if (failing)
            throw std::runtime_error("cannot write autostart entry");
        registered = program;
        state = LoginItemStatus::enabled;
    }
    void unregisterItem() override
    {
        if (failing)
            throw std::runtime_error("cannot remove autostart entry");
        state = LoginItemStatus::disabled;
    }
    std::filesystem::path registered;
};

struct GeneralFixture : ::testing::Test {
    CountingStore store;
    // make() builds a fresh model over the store, so whatever a test puts in the store before
    // calling make() is what the model loads.
    std::unique_ptr<SettingsModel> model;
    std::optional<std::string> override; // the "AppleLanguages" entry
    std::vector<std::string> events;
    bool guardAllows = true;
    bool guardAnswersLater = false;
    std::function<void(bool)> pendingGuard;
    std::vector<std::function<void(bool)>> pendingAnswers;
    FakeLoginItem login;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    Shortcuts shortcuts;
    NotificationReach reach = NotificationReach::banners;
    // The watch on the notification server while the tab holds it.
    std::function<void()> serviceChanged;

    std::unique_ptr<GeneralTabModel> make()
    {
        model = std::make_unique<SettingsModel>(store);
        GeneralTabSeams seams;
        seams.loginItem = &login;
        seams.program = "/opt/ostrel/bin/Ostrel";
        // For an explicit language, choosing it is a change unless the override already names it.
        // For any other choice, such as system, it is a change only when an override exists. For
        // example, no override and "ru" gives true, so a restart is asked for.
        seams.wouldChangeLanguage = [this](const std::string& v) {
            if (v == "ru" || v == "en")
                return !override || *override != v;
            return override.has_value();
        };
        seams.applyLanguage = [this](const std::string& v) {
            // Records the stored language at the moment of applying, so tests can see whether the
            // store was written first.
            events.push_back("apply " + v + " stored=" + store.value.uiLanguage);
        };
        // Either answers at once with guardAllows or holds the callback for the test to call
        // later.
        seams.mayRelaunch = [this](std::function<void(bool)> proceed) {
            if (guardAnswersLater)
                pendingGuard = std::move(proceed);
            else
                proceed(guardAllows);
        };
        seams.onReopenOnboarding = [this] { events.push_back("reopen"); };
        // Each authorization question is queued, so the test can answer them in any order or after
        // the tab is gone.
        seams.notificationsAuthorized = [this](std::function<void(bool)> answer) {
            pendingAnswers.push_back(std::move(answer));
        };
        seams.notificationReach = [this] { return reach; };
        seams.watchNotificationService = [this](std::function<void()> changed) {
            serviceChanged = std::move(changed);
            // Dropping the returned subscription clears the callback, which lets a test see
            // whether the tab's watch ended with the tab.
            return Subscription([this] { serviceChanged = nullptr; });
        };
        seams.defaults = defaults;
        seams.shortcuts = &shortcuts;
        auto tab = std::make_unique<GeneralTabModel>(*model, seams);
        // show() asks the first authorization question, so every tab starts with one queued
        // answer.
        tab->show();
        return tab;
    }
};

TEST_F(GeneralFixture, LanguageTable)
{
    struct Case { std::optional<std::string> override; std::string choice; bool confirms; };
    for (const auto& c : {Case{std::nullopt, "system", false}, Case{std::nullopt, "ru", true},
                          Case{std::string("en"), "en", false}, Case{std::string("en"), "system", true}}) {
        SCOPED_TRACE(c.choice);
        // Each case starts from a fresh store. The stored language is set to something other than
        // the choice, so the choice is always a real change.
        store = {};
        store.value.uiLanguage = c.choice == "system" ? "en" : "system";
        override = c.override;
        auto tab = make();
        tab->chooseLanguage(c.choice);
        EXPECT_EQ(tab->confirmRestart.get(), c.confirms);
        // A choice that needs a restart saves nothing until the restart. Any other choice saves
        // once, with the choice.
        EXPECT_EQ(store.saves, c.confirms ? 0 : 1);
        if (!c.confirms) {
            EXPECT_EQ(store.value.uiLanguage, c.choice);
        }
    }
}

TEST_F(GeneralFixture, CancelRestoresThePreviousChoice)
{
    store.value.uiLanguage = "system";
    auto tab = make();
    tab->chooseLanguage("ru");
    ASSERT_TRUE(tab->confirmRestart.get());
    tab->cancelRestart();
    // Cancelling puts the shown choice back to the stored "system" and writes and applies nothing.
    EXPECT_FALSE(tab->confirmRestart.get());
    EXPECT_EQ(tab->uiLanguage.get(), "system");
    EXPECT_EQ(store.value.uiLanguage, "system");
    EXPECT_TRUE(events.empty());
}

TEST_F(GeneralFixture, RestartStoresTheLanguageBeforeApplying)
{
    auto tab = make();
    tab->chooseLanguage("en");
    tab->restart();
    // The language is stored before it is applied: the event shows stored=en at apply time.
    EXPECT_EQ(events, std::vector<std::string>{"apply en stored=en"});
    EXPECT_FALSE(tab->confirmRestart.get());
}

TEST_F(GeneralFixture, RefusedRelaunchBehavesAsCancel)
{
    guardAllows = false;
    auto tab = make();
    tab->chooseLanguage("ru");
    // A refused relaunch acts like cancel: nothing applied, the choice back to system, the dialog
    // closed.
    tab->restart();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(tab->uiLanguage.get(), "system");
    EXPECT_FALSE(tab->confirmRestart.get());
    EXPECT_EQ(store.value.uiLanguage, "system");
}

TEST_F(GeneralFixture, TheEditorsAnswerLater)
{
    guardAnswersLater = true;
    auto tab = make();
    tab->chooseLanguage("ru");
    tab->restart();
    ASSERT_TRUE(pendingGuard);
    EXPECT_TRUE(events.empty()) << "nothing is stored or applied before the editors answer";
    EXPECT_EQ(store.saves, 0);
    // Once the held answer allows, the language is stored and then applied.
    pendingGuard(true);
    EXPECT_EQ(events, std::vector<std::string>{"apply ru stored=ru"});

    // An answer that arrives after the tab is gone does nothing.
    events.clear();
    tab->chooseLanguage("en");
    tab->restart();
    const int saves = store.saves;
    tab.reset();
    // The tab is gone when the held answer comes, so neither the store nor the events change.
    pendingGuard(true);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(store.saves, saves);
}

TEST_F(GeneralFixture, LoginToggleRegistersTheProgram)
{
    auto tab = make();
    // Registers the configured program path, saves the field and shows it on.
    tab->setLaunchAtLogin(true);
    EXPECT_EQ(login.registered, "/opt/ostrel/bin/Ostrel");
    EXPECT_TRUE(store.value.launchAtLogin);
    EXPECT_TRUE(tab->launchAtLogin.get());
    EXPECT_EQ(store.saves, 1);
}

TEST_F(GeneralFixture, FailingLoginItemSavesTheFieldAndShowsTheRealStatus)
{
    login.failing = true;
    auto tab = make();
    LogCapture log;
    std::vector<bool> shown;
    auto sub = tab->launchAtLogin.observe([&](bool v) { shown.push_back(v); });
    // The field is saved even though registration throws. The observable first shows the requested
    // true, then the real status false, and the log gets exactly one line with the exception's
    // message.
    tab->setLaunchAtLogin(true);
    EXPECT_TRUE(store.value.launchAtLogin);
    EXPECT_FALSE(tab->launchAtLogin.get());
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Launch at login toggle failed: cannot write autostart entry");
}

TEST_F(GeneralFixture, NotificationRowTakesTheLastAnswer)
{
    auto tab = make();
    // Becoming active asks again, so answers 0 (from show) and 1 are both pending.
    tab->applicationBecameActive();
    ASSERT_EQ(pendingAnswers.size(), 2u);
    pendingAnswers[1](false);
    EXPECT_FALSE(tab->notifAuthorized.get());
    // The answer that arrives last wins, even when it answers the older question.
    pendingAnswers[0](true);
    EXPECT_TRUE(tab->notifAuthorized.get());
    tab.reset();
    // An answer arriving after the tab is destroyed must not reach it.
    pendingAnswers[0](false); // an answer after the tab is gone is dropped
}

// With the tab open, a server that starts (or ends) changes the row without
// the application becoming active again.
TEST_F(GeneralFixture, TheNotificationRowFollowsTheServer)
{
    reach = NotificationReach::none;
    auto tab = make();
    ASSERT_EQ(pendingAnswers.size(), 1u);
    pendingAnswers[0](false);
    // No server and no authorization give the row look for no reach.
    EXPECT_EQ(tab->notificationRow(), (NotificationRowLook{true, "notif.reach.none", false}));

    reach = NotificationReach::banners;
    ASSERT_TRUE(serviceChanged) << "the tab does not watch the server";
    // A server change asks the authorization question again without the application becoming
    // active.
    serviceChanged();
    ASSERT_EQ(pendingAnswers.size(), 2u);
    pendingAnswers[1](true);
    // With banners and authorization the row returns to its default look.
    EXPECT_EQ(tab->notificationRow(), NotificationRowLook{});

    reach = NotificationReach::none;
    serviceChanged();
    ASSERT_EQ(pendingAnswers.size(), 3u);
    pendingAnswers[2](false);
    EXPECT_EQ(tab->notificationRow(), (NotificationRowLook{true, "notif.reach.none", false}));

    tab.reset();
    // Destroying the tab dropped its subscription, which cleared the callback.
    EXPECT_FALSE(serviceChanged) << "the watch outlives the tab";
}

TEST_F(GeneralFixture, ReplayClearsTheOnboardingFlagThenReopens)
{
    defaults->set(GeneralTabModel::onboardingDoneKey, true);
    auto tab = make();
    // The onboarding flag is set to false before the reopen seam runs.
    tab->replayOnboarding();
    EXPECT_EQ(defaults->object(GeneralTabModel::onboardingDoneKey), DefaultsValue(false));
    EXPECT_EQ(events, std::vector<std::string>{"reopen"});
}

TEST_F(GeneralFixture, ShortcutsGoThroughTheBindings)
{
    auto tab = make();
    // The tab passes the combination straight to the bindings, and reading it back goes through
    // them too.
    EXPECT_TRUE(tab->setShortcut("openLibrary", "Ctrl+Alt+O"));
    EXPECT_EQ(tab->shortcut("openLibrary"), "Ctrl+Alt+O");
}

// A recorder left with nothing recorded (a modifier alone, or no key at all)
// keeps the stored shortcut; a new combination replaces it; only the clear
// control stores none.
TEST_F(GeneralFixture, LeavingARecorderKeepsTheShortcutAndOnlyClearRemovesIt)
{
    shortcuts.values["openLibrary"] = "Super+Shift+O";
    auto tab = make();
    // An empty recording keeps the stored combination in the field and in the bindings.
    EXPECT_EQ(tab->finishShortcut("openLibrary", ""), "Super+Shift+O");
    EXPECT_EQ(shortcuts.values["openLibrary"], "Super+Shift+O");

    EXPECT_EQ(tab->finishShortcut("openLibrary", "Ctrl+Alt+K"), "Ctrl+Alt+K");
    EXPECT_EQ(tab->finishShortcut("openLibrary", ""), "Ctrl+Alt+K");
    EXPECT_EQ(shortcuts.values["openLibrary"], "Ctrl+Alt+K");

    tab->clearShortcut("openLibrary");
    // Only clearing stores an empty combination, and an empty recording after that keeps the empty
    // one.
    EXPECT_EQ(shortcuts.values["openLibrary"], "");
    EXPECT_EQ(tab->finishShortcut("openLibrary", ""), "");
}

// The General tab over the real store, its notes cleared on a manual clock.
struct RecorderNotes : ::testing::Test {
    // Other tests switch the shared strings to Russian, so each test here starts and ends with
    // English.
    void SetUp() override { AppStrings::setShared(AppStrings::loadBundled("en")); }
    void TearDown() override { AppStrings::setShared(AppStrings::loadBundled("en")); }

    ManualExecutor main;
    InMemoryUserDefaults defaults;
    ShortcutStore shortcuts{defaults};
    CountingStore store;
    SettingsModel model{store};
    // The tab is built by an immediately invoked lambda. main, shortcuts and model are declared
    // above it and so are constructed first, which gives the seams valid addresses.
    GeneralTabModel tab{model, [this] {
        GeneralTabSeams seams;
        seams.shortcuts = &shortcuts;
        seams.main = &main;
        return seams;
    }()};
};

// The recorder's combination that the other shortcut has is refused: the
// stored one stays in the field and a note names the holder, until the time
// is up or the next combination is stored.
TEST_F(RecorderNotes, ATakenCombinationIsRefusedWithANoteThatGoes)
{
    const std::string taken = "Already used for “Start or stop recording”.";
    Observable<std::string>& note = tab.shortcutNote("openLibrary");
    // With the store's default bindings this combination already belongs to the recording
    // shortcut, so the tab refuses it and returns the stored combination.
    EXPECT_EQ(tab.finishShortcut("openLibrary", "Super+Shift+L"), "Super+Shift+O");
    EXPECT_EQ(shortcuts.combination("openLibrary"), "Super+Shift+O");
    EXPECT_EQ(note.get(), taken);
    EXPECT_EQ(tab.shortcutNote("contextAction").get(), "");

    // The note lasts exactly shortcutNoteShown: still there 1 ms before the end, gone at the end.
    main.advance(GeneralTabModel::shortcutNoteShown - std::chrono::milliseconds(1));
    EXPECT_EQ(note.get(), taken);
    main.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(note.get(), "");

    EXPECT_EQ(tab.finishShortcut("openLibrary", "Super+Shift+L"), "Super+Shift+O");
    EXPECT_EQ(note.get(), taken);
    EXPECT_EQ(tab.finishShortcut("openLibrary", "Ctrl+Alt+K"), "Ctrl+Alt+K");
    EXPECT_EQ(note.get(), "") << "a stored combination ends the note at once";
}

// A second refusal gets its full time: the first one's clearing, due
// earlier, leaves it.
TEST_F(RecorderNotes, EachRefusalIsShownForItsOwnWhile)
{
    Observable<std::string>& note = tab.shortcutNote("openLibrary");
    // The first refusal, at time 0, is for a taken combination.
    tab.finishShortcut("openLibrary", "Super+Shift+L");
    main.advance(GeneralTabModel::shortcutNoteShown / 2);
    // The second refusal comes at half the time; a key with no modifier gives the missing-modifier
    // note.
    tab.finishShortcut("openLibrary", "Shift+K");
    main.advance(GeneralTabModel::shortcutNoteShown / 2);
    // At the full time the first refusal's clearing fires but leaves the newer note alone.
    EXPECT_EQ(note.get(), "Add Ctrl, Alt or Super to the key.");
    // At one and a half times the second refusal's own clearing empties the note.
    main.advance(GeneralTabModel::shortcutNoteShown / 2);
    EXPECT_EQ(note.get(), "");
}

TEST_F(RecorderNotes, TheClearControlEndsANote)
{
    // The library shortcut already holds this combination, so the recording shortcut is refused
    // and its note is set.
    tab.finishShortcut("contextAction", "Super+Shift+O");
    EXPECT_NE(tab.shortcutNote("contextAction").get(), "");
    tab.clearShortcut("contextAction");
    EXPECT_EQ(tab.shortcutNote("contextAction").get(), "");
    EXPECT_EQ(shortcuts.combination("contextAction"), "");
}

TEST(ShortcutNoteText, EachReasonInEachLanguage)
{
    using Outcome = ShortcutChange::Outcome;
    struct Case {
        const char* language;
        ShortcutChange change;
        const char* text;
    };
    const Case cases[] = {
        {"en", {Outcome::stored, ""}, ""},
        {"en", {Outcome::taken, "contextAction"}, "Already used for “Start or stop recording”."},
        {"en", {Outcome::taken, "openLibrary"}, "Already used for “Open the library”."},
        {"en", {Outcome::notGlobal, ""}, "Add Ctrl, Alt or Super to the key."},
        {"en", {Outcome::notACombination, ""}, "This key cannot be a global shortcut."},
        {"en", {Outcome::notStored, ""}, "The shortcut could not be saved."},
        {"ru", {Outcome::stored, ""}, ""},
        {"ru", {Outcome::taken, "contextAction"}, "Уже занято: «Начать или остановить запись»."},
        {"ru", {Outcome::taken, "openLibrary"}, "Уже занято: «Открыть библиотеку»."},
        {"ru", {Outcome::notGlobal, ""}, "Добавьте к клавише Ctrl, Alt или Super."},
        {"ru", {Outcome::notACombination, ""}, "Эту клавишу нельзя сделать глобальным сочетанием."},
        {"ru", {Outcome::notStored, ""}, "Не удалось сохранить сочетание."},
    };
    for (const auto& c : cases) {
        AppStrings::setShared(AppStrings::loadBundled(c.language));
        // A stored outcome gives no text. Each refusal names its reason, and a taken combination
        // names the action that holds it.
        EXPECT_EQ(shortcutNoteText(c.change), c.text) << c.language << " " << int(c.change.outcome);
    }
    // Resets to English so later tests do not read Russian.
    AppStrings::setShared(AppStrings::loadBundled("en"));
}

TEST_F(GeneralFixture, ARecorderTakingAndLeavingTheKeyboardGoesToTheBindings)
{
    auto tab = make();
    tab->setRecordingShortcut(true);
    tab->setRecordingShortcut(false);
    // The tab passes each recorder's taking and leaving of the keyboard to the bindings, in order.
    EXPECT_EQ(shortcuts.recordings, (std::vector<bool>{true, false}));
}

TEST(RecordingTab, MicrophoneBindingAndUnknownDevice)
{
    AppStrings::setShared(AppStrings::loadBundled("en"));
    CountingStore store;
    store.value.microphoneUID = "usb-gone";
    SettingsModel model(store);
    RecordingTabSeams seams;
    seams.inputDevices = [] { return std::vector<InputDeviceEntry>{{"alsa-1", "Built-in"}, {"usb-2", "Headset"}}; };
    RecordingTabModel tab(model, seams);
    auto entries = tab.microphoneEntries();
    // The entries are the empty system-default entry, then the two devices, then the stored device
    // that is no longer present, which keeps the current choice visible; opening the tab saves
    // nothing.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].uid, "");
    EXPECT_EQ(entries[3].uid, "usb-gone");
    EXPECT_EQ(tab.microphone(), "usb-gone");
    EXPECT_EQ(store.saves, 0);
    tab.setMicrophone("usb-2");
    EXPECT_EQ(store.value.microphoneUID, "usb-2");
    // Once another device is chosen, the absent stored device leaves the list.
    EXPECT_EQ(tab.microphoneEntries().size(), 3u);
    tab.setMicrophone("");
    // The empty choice stores no value at all, and the key is left out of the settings JSON.
    EXPECT_FALSE(store.value.microphoneUID.has_value());
    EXPECT_EQ(store.value.toJSON().find("microphoneUID"), std::string::npos);
    tab.setMicrophone("");
    // Choosing the empty entry again is no change, so the count stays at 2.
    EXPECT_EQ(store.saves, 2);
}

TEST(RecordingTab, LibraryDisplayPath)
{
    struct Case { std::optional<std::string> stored; std::string root, shown; };
    // With no stored folder, or an empty one, the default root is shown. The home prefix becomes ~
    // only at a path component boundary, so /home/ux stays as it is; paths outside home are shown
    // unchanged.
    for (const auto& c : {Case{std::nullopt, "/home/u/Documents/Ostrel", "~/Documents/Ostrel"},
                          Case{std::string(""), "/home/u/Documents/Ostrel", "~/Documents/Ostrel"},
                          Case{std::string("/home/u/Calls"), "/x", "~/Calls"},
                          Case{std::string("/mnt/calls"), "/x", "/mnt/calls"},
                          Case{std::string("/home/ux/Calls"), "/x", "/home/ux/Calls"},
                          Case{std::nullopt, "/home/u/Документы/Ostrel", "~/Документы/Ostrel"}})
        EXPECT_EQ(libraryDisplayPath(c.stored, c.root, "/home/u"), c.shown);
}

// pickFolder counts calls and returns chosen, where nullopt means the user cancelled.
// onLibraryFolderChanged counts calls and, when refusing, writes the old folder back into the
// store as the shell would.
struct LibraryFixture : ::testing::Test {
    CountingStore store;
    std::optional<LibraryBusy> busy;
    std::optional<std::filesystem::path> chosen;
    bool accept = true;
    int picks = 0, changes = 0;
    std::vector<std::filesystem::path> notStored;
    std::unique_ptr<SettingsModel> model;
    std::unique_ptr<RecordingTabModel> make()
    {
        model = std::make_unique<SettingsModel>(store);
        RecordingTabSeams seams;
        seams.libraryBusy = [this] { return busy; };
        seams.pickFolder = [this] { ++picks; return chosen; };
        seams.onLibraryFolderChanged = [this] {
            ++changes;
            if (!accept)
                store.value.libraryFolderPath = "/home/u/Old"; // the shell writes back its root
            return accept;
        };
        seams.onLibraryFolderNotStored = [this](const std::filesystem::path& folder) { notStored.push_back(folder); };
        seams.home = "/home/u";
        seams.defaultLibraryRoot = "/home/u/Documents/Ostrel";
        return std::make_unique<RecordingTabModel>(*model, seams);
    }
};

TEST_F(LibraryFixture, BusyShowsTheAlertWithItsReasonAndNoPicker)
{
    busy = LibraryBusy::recording;
    auto tab = make();
    // While the library is busy the alert takes the reason, and the picker is never opened.
    tab->chooseLibraryFolder();
    EXPECT_EQ(tab->showLibraryBusyAlert.get(), LibraryBusy::recording);
    EXPECT_EQ(picks, 0);
    EXPECT_EQ(store.saves, 0);
}

TEST_F(LibraryFixture, CancelChangesNothing)
{
    auto tab = make();
    // A cancelled picker stores nothing and reports no change.
    tab->chooseLibraryFolder();
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(store.saves, 0);
}

TEST_F(LibraryFixture, AcceptedFolderIsStoredAloneAndShown)
{
    auto tab = make();
    model->change(&OstrelSettings::redactPII, true);
    // Another writer resets this field after the model saved it.
    store.value.redactPII = false; // another writer
    chosen = "/home/u/Calls";
    tab->chooseLibraryFolder();
    // Only the folder is written, onto the store's current value, so the other writer's false
    // survives.
    EXPECT_EQ(store.value.libraryFolderPath, "/home/u/Calls");
    EXPECT_FALSE(store.value.redactPII);
    EXPECT_EQ(tab->libraryDisplay.get(), "~/Calls");
    EXPECT_EQ(changes, 1);
}

// A folder the store cannot keep (its path is not UTF-8 text) must not be
// applied: the shell would read the old value back and move the library to it.
TEST_F(LibraryFixture, FolderTheStoreRefusesIsNeitherAppliedNorShown)
{
    store.value.libraryFolderPath = "/home/u/Old";
    auto tab = make();
    // A path that is not UTF-8 text, together with a failing store, makes the save throw.
    chosen = "/home/u/\xff";
    store.failing = true;
    tab->chooseLibraryFolder();
    // A folder that could not be stored is not applied: the change seam is not called, the
    // not-stored seam gets the folder, and the row, model and store all keep the old folder.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(notStored, std::vector<std::filesystem::path>{"/home/u/\xff"});
    EXPECT_EQ(tab->libraryDisplay.get(), "~/Old");
    EXPECT_EQ(model->settings().libraryFolderPath, "/home/u/Old");
    EXPECT_EQ(store.value.libraryFolderPath, "/home/u/Old");
}

TEST_F(LibraryFixture, RefusedFolderPutsTheRowBack)
{
    store.value.libraryFolderPath = "/home/u/Old";
    auto tab = make();
    chosen = "/mnt/ro";
    accept = false;
    // The change seam refuses and writes back the old folder; the row and the model's copy return
    // to it.
    tab->chooseLibraryFolder();
    EXPECT_EQ(tab->libraryDisplay.get(), "~/Old");
    EXPECT_EQ(model->settings().libraryFolderPath, "/home/u/Old");
    EXPECT_EQ(store.value.libraryFolderPath, "/home/u/Old");
}

} // namespace
} // namespace ostrel
