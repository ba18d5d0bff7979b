/*
 * Tests the onboarding step list, the initial values worked out from saved defaults and system
 * languages, tilde abbreviation of paths, the EULA end-of-scroll test and the OnboardingModel step
 * machine. defaultsWith builds in-memory defaults that may hold recorded consent and a saved
 * library folder, so compute reads them as it would read real saved settings. Fixture wires a
 * model to counters, a fake microphone flag and a list of pending notification answers. Tasks the
 * model posts wait in the ManualExecutor until a test calls runUntilIdle, so each test picks when
 * and from which thread an answer lands.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/TildePath.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace ostrel {
namespace {

using Step = OnboardingStep;

// Consent is recorded with the current time through EULAAcceptance. The library path goes through
// load, edit and save on the settings store, so any other saved settings stay as they were.
std::shared_ptr<InMemoryUserDefaults> defaultsWith(bool consent, std::optional<std::string> library = {})
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    if (consent)
        EULAAcceptance::recordAcceptance(*defaults, std::chrono::system_clock::now());
    // An engaged but empty string is still saved. The LibraryChoiceFromSettings test relies on
    // this to check that an empty saved path gives no choice.
    if (library) {
        UserDefaultsSettingsStore store(defaults);
        auto settings = store.load();
        settings.libraryFolderPath = library;
        store.save(settings);
    }
    return defaults;
}

TEST(OnboardingStep, RawValuesAndNames)
{
    // Raw values 0 to 6 are the seven steps. Each one must survive the trip to a raw value and
    // back, and also the trip through its name.
    for (int raw = 0; raw < 7; ++raw) {
        const auto step = OnboardingSteps::fromRawValue(raw);
        ASSERT_TRUE(step);
        EXPECT_EQ(OnboardingSteps::rawValue(*step), raw);
        EXPECT_EQ(OnboardingSteps::fromName(OnboardingSteps::name(*step)), step);
    }
    // 1 << 40 has all low 32 bits zero. If the value were narrowed to a 32-bit int it would turn
    // into 0 and wrongly pass as the first step, so it must be rejected too.
    for (long long raw : {-1LL, 7LL, 1LL << 40})
        EXPECT_FALSE(OnboardingSteps::fromRawValue(raw)) << raw;
    // Names match exactly. The step prints as "welcome" in the footer lines below, so the
    // capitalised form is rejected.
    EXPECT_FALSE(OnboardingSteps::fromName("Welcome"));
}

TEST(OnboardingInitialValues, StepIsCorrectedToEulaWithoutConsent)
{
    for (const bool consent : {false, true}) {
        const auto defaults = defaultsWith(consent);
        for (const auto step : OnboardingSteps::all) {
            const auto values = OnboardingInitialValues::compute(step, std::nullopt, defaults, {}, "/home/u");
            // Raw values 0 and 1 are welcome and eula, the footer's pages 1/7 and 2/7. Only steps
            // after them need consent.
            const bool afterEula = OnboardingSteps::rawValue(step) > 1;
            // Without consent, every later step falls back to eula; welcome and eula are kept as
            // asked. With consent, every step is kept.
            EXPECT_EQ(values.initialStep, (afterEula && !consent) ? Step::eula : step)
                << OnboardingSteps::name(step) << " consent=" << consent;
        }
    }
}

TEST(OnboardingInitialValues, ModelSelection)
{
    const auto defaults = defaultsWith(true);
    struct Case {
        std::optional<EngineKind> intent;
        std::vector<std::string> languages;
        bool gigaam, whisper, russian;
    };
    // An explicit intent picks its engine whatever the languages say. Without one, a Russian first
    // language picks GigaAM and anything else picks Whisper, including an empty list.
    // russianSystem depends only on the first entry: {"en", "ru"} gives false, while ru-RU gives
    // true even when the intent is Whisper.
    const Case cases[] = {
        {EngineKind::gigaam, {"en"}, true, false, false},
        {EngineKind::whisper, {"ru-RU"}, false, true, true},
        {std::nullopt, {"ru-RU", "en"}, true, false, true},
        {std::nullopt, {"en", "ru"}, false, true, false},
        {std::nullopt, {}, false, true, false},
    };
    for (const auto& c : cases) {
        const auto v = OnboardingInitialValues::compute(Step::model, c.intent, defaults, c.languages, "/home/u");
        EXPECT_EQ(v.selectGigaam, c.gigaam);
        EXPECT_EQ(v.selectWhisper, c.whisper);
        EXPECT_EQ(v.modelIntent, c.intent);
        // The model page's run reads it for the first language choice.
        EXPECT_EQ(v.russianSystem, c.russian);
    }
}

TEST(OnboardingInitialValues, LibraryChoiceFromSettings)
{
    // No saved folder and an empty saved folder both give no choice. "/home/u/Calls" with home
    // "/home/u" comes back abbreviated as "~/Calls".
    EXPECT_FALSE(OnboardingInitialValues::compute(Step::welcome, {}, defaultsWith(false), {}, "/home/u").libraryChoice);
    EXPECT_FALSE(OnboardingInitialValues::compute(Step::welcome, {}, defaultsWith(false, ""), {}, "/home/u").libraryChoice);
    EXPECT_EQ(OnboardingInitialValues::compute(Step::welcome, {}, defaultsWith(false, "/home/u/Calls"), {}, "/home/u")
                  .libraryChoice,
              "~/Calls");
}

TEST(TildePath, AbbreviatesOnlyTheHomeFolderAndBelow)
{
    struct Case {
        const char* path;
        const char* home;
        const char* expected;
    };
    // The home folder must match at a separator, so "/home/ux" is left alone. A trailing slash on
    // the path is kept, and one on the home folder is ignored. An empty home folder or a relative
    // path changes nothing.
    const Case cases[] = {
        {"/home/u", "/home/u", "~"},
        {"/home/u/Documents/Ostrel", "/home/u", "~/Documents/Ostrel"},
        {"/home/u/", "/home/u", "~/"},
        {"/home/ux", "/home/u", "/home/ux"},
        {"/home/ux/a", "/home/u", "/home/ux/a"},
        {"/srv/data", "/home/u", "/srv/data"},
        {"/home/u/a", "/home/u/", "~/a"},
        {"/home/u/a", "", "/home/u/a"},
        {"relative", "/home/u", "relative"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(abbreviatingWithTilde(c.path, c.home), c.expected) << c.path << " home " << c.home;
}

TEST(EulaAtEnd, Predicate)
{
    // content 1000, visible 300: the end is reached at bottom >= 976.
    EXPECT_FALSE(eulaIsAtEnd(1000, 300, 1000 - 25));
    // 1000 - 24 = 976 is the first bottom that counts as the end; 975 still falls one point short.
    EXPECT_TRUE(eulaIsAtEnd(1000, 300, 1000 - 24));
    EXPECT_TRUE(eulaIsAtEnd(1000, 300, 1000));
    // A text that fits (or overflows by a point at most) is never at end.
    EXPECT_FALSE(eulaIsAtEnd(200, 300, 300));
    // Content of 301 overflows a 300-point view by a single point and never counts as at the end.
    // At 302 the overflow is two points, and a bottom of 302 reaches the end.
    EXPECT_FALSE(eulaIsAtEnd(301, 300, 301));
    EXPECT_TRUE(eulaIsAtEnd(302, 300, 302));
}

// The defaults start without consent and are shared with the callbacks. Accepting therefore writes
// consent where a later refreshStatuses reads it.
struct Fixture : ::testing::Test {
    ManualExecutor main;
    std::shared_ptr<InMemoryUserDefaults> defaults = defaultsWith(false);
    int accepted = 0;
    int finished = 0;
    bool mic = false;
    // Completion functions the model hands to refreshNotifications pile up here. None runs until a
    // test calls it.
    std::vector<std::function<void(bool)>> notificationAnswers;

    std::unique_ptr<OnboardingModel> make(Step asked, std::optional<std::string> library = {})
    {
        OnboardingCallbacks callbacks;
        callbacks.onAcceptEULA = [this] {
            ++accepted;
            EULAAcceptance::recordAcceptance(*defaults, std::chrono::system_clock::now());
        };
        callbacks.onFinished = [this] { ++finished; };
        OnboardingPermissions permissions;
        permissions.microphoneAuthorized = [this] { return mic; };
        permissions.refreshNotifications = [this](std::function<void(bool)> done) {
            notificationAnswers.push_back(std::move(done));
        };
        // The languages are always {"en"} and home is "/home/u". libraryChoice is overwritten
        // afterwards, so tests set the folder through make's argument and not through the
        // defaults.
        auto values = OnboardingInitialValues::compute(asked, std::nullopt, defaults, {"en"}, "/home/u");
        values.libraryChoice = std::move(library);
        return std::make_unique<OnboardingModel>(main, defaults, callbacks, permissions, values);
    }

    // Packs the whole footer into one string: the step name, " back" when Back is shown,
    // number/total, the primary label key and on/off. A whole walk through the steps can then be
    // compared as one list.
    static std::string line(const OnboardingModel& m)
    {
        const auto f = m.footer();
        return std::string(OnboardingSteps::name(m.step.get())) + (f.back ? " back" : "") + " "
             + std::to_string(f.number) + "/" + std::to_string(f.total) + " " + std::string(f.primaryKey)
             + (f.primaryEnabled ? " on" : " off");
    }
};

TEST_F(Fixture, FooterOpenedAtWelcome)
{
    // The microphone counts as granted, so the permissions page's Continue is enabled once
    // refreshStatuses has read it.
    mic = true;
    auto m = make(Step::welcome);
    m->refreshStatuses();
    std::vector<std::string> lines;
    lines.push_back(line(*m));
    // Continue on welcome moves to eula. There Accept stays off until eulaToEnd marks the text as
    // read.
    m->primaryAction();
    lines.push_back(line(*m));
    m->eulaToEnd();
    lines.push_back(line(*m));
    // Accept records consent through onAcceptEULA and moves on. The loop then presses Continue
    // until done, which the check after it expects to have happened exactly once.
    m->primaryAction();
    while (m->step.get() != Step::done) {
        lines.push_back(line(*m));
        m->primaryAction();
    }
    lines.push_back(line(*m));
    const std::vector<std::string> expected = {
        "welcome 1/7 onboarding.footer.continue on",
        "eula back 2/7 onboarding.eula.accept off",
        "eula back 2/7 onboarding.eula.accept on",
        "permissions back 3/7 onboarding.footer.continue on",
        "model back 4/7 onboarding.footer.continue on",
        "autoLaunch back 5/7 onboarding.footer.continue on",
        "library back 6/7 onboarding.footer.continue on",
        "done back 7/7 onboarding.footer.finish on",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(accepted, 1);
    EXPECT_TRUE(EULAAcceptance::isAccepted(*defaults));
}

TEST_F(Fixture, FooterOpenedAtEulaHidesBack)
{
    auto m = make(Step::model); // no consent: corrected to eula
    EXPECT_EQ(line(*m), "eula 2/7 onboarding.eula.accept off");
    m->primaryAction(); // disabled: nothing
    EXPECT_EQ(m->step.get(), Step::eula);
    EXPECT_EQ(accepted, 0);
    // A bottom of 976 in 1000 of content with a 300-point view meets the end threshold, so Accept
    // turns on.
    m->eulaScrollChanged(1000, 300, 976);
    m->eulaScrollChanged(1000, 300, 0); // scrolling back keeps it
    EXPECT_EQ(line(*m), "eula 2/7 onboarding.eula.accept on");
    m->primaryAction();
    // The model was built with mic false, so permissions starts gated. Only a fresh read after mic
    // turns true enables Continue.
    EXPECT_EQ(line(*m), "permissions back 3/7 onboarding.footer.continue off");
    mic = true;
    m->refreshStatuses();
    EXPECT_EQ(line(*m), "permissions back 3/7 onboarding.footer.continue on");
}

TEST_F(Fixture, FooterOpenedAtModelWithConsent)
{
    // Consent is already in the defaults, so the model stays at model. Back is hidden because
    // model is the page it opened on.
    defaults = defaultsWith(true);
    auto m = make(Step::model);
    EXPECT_EQ(line(*m), "model 4/7 onboarding.footer.continue on");
    m->goBack(); // hidden: nothing
    EXPECT_EQ(m->step.get(), Step::model);
    // After one advance, Back shows, and goBack returns to model.
    m->advance();
    EXPECT_EQ(line(*m), "autoLaunch back 5/7 onboarding.footer.continue on");
    m->goBack();
    EXPECT_EQ(m->step.get(), Step::model);
    // Ten advances pass done by far; the step stays at done.
    for (int i = 0; i < 10; ++i)
        m->advance();
    EXPECT_EQ(m->step.get(), Step::done);
    // Pressing the primary button at done calls onFinished once.
    m->primaryAction();
    EXPECT_EQ(finished, 1);
}

TEST_F(Fixture, BackKeepsConsentAndLibrary)
{
    // This walks welcome, then eula, then accept, landing on permissions.
    auto m = make(Step::welcome);
    m->advance();
    m->eulaToEnd();
    m->primaryAction();
    m->libraryChoice = std::string("~/Calls");
    // Going back to eula keeps the acceptance. The button becomes Continue, the to-end control
    // hides, and pressing it moves on without calling onAcceptEULA again.
    m->goBack();
    EXPECT_EQ(m->step.get(), Step::eula);
    EXPECT_TRUE(m->eulaAccepted.get());
    EXPECT_EQ(m->primaryLabelKey(), "onboarding.footer.continue");
    EXPECT_FALSE(m->eulaToEndVisible());
    m->primaryAction();
    EXPECT_EQ(accepted, 1); // Back then Continue records nothing
    EXPECT_EQ(m->libraryChoice.get(), "~/Calls");
}

TEST_F(Fixture, RefreshNeverReplacesLibraryNorClearsConsent)
{
    // A refresh leaves the folder from the initial values in place. It must also leave a choice
    // made on the page alone, and it must not clear acceptance even after the version key is
    // removed from the defaults.
    auto m = make(Step::welcome, "~/Initial");
    m->refreshStatuses();
    EXPECT_EQ(m->libraryChoice.get(), "~/Initial");
    m->libraryChoice = std::string("~/Chosen");
    m->eulaAccepted = true;
    defaults->remove(EULAAcceptance::versionKey);
    m->refreshStatuses();
    EXPECT_EQ(m->libraryChoice.get(), "~/Chosen");
    EXPECT_TRUE(m->eulaAccepted.get());
}

TEST_F(Fixture, RefreshPicksUpConsentRecordedElsewhere)
{
    // Consent recorded in the defaults after the model was built turns eulaAccepted on at the next
    // refresh.
    auto m = make(Step::welcome);
    EXPECT_FALSE(m->eulaAccepted.get());
    EULAAcceptance::recordAcceptance(*defaults, std::chrono::system_clock::now());
    m->refreshStatuses();
    EXPECT_TRUE(m->eulaAccepted.get());
}

TEST_F(Fixture, NotificationAnswerHopsToMainThread)
{
    auto m = make(Step::welcome);
    // One refresh asks for notifications exactly once. The test then answers from another thread.
    m->refreshStatuses();
    ASSERT_EQ(notificationAnswers.size(), 1u);
    std::thread([answer = notificationAnswers[0]] { answer(true); }).join();
    EXPECT_FALSE(m->notificationsGranted.get()); // not yet: it waits for the main thread
    main.runUntilIdle();
    EXPECT_TRUE(m->notificationsGranted.get());
}

TEST_F(Fixture, NotificationAnswerAfterModelIsGoneIsDropped)
{
    auto m = make(Step::welcome);
    m->refreshStatuses();
    ASSERT_EQ(notificationAnswers.size(), 1u);
    // The model is destroyed while its notification answer is still outstanding. Running the
    // posted task afterwards has to finish without touching it.
    m.reset();
    notificationAnswers[0](true); // the model is gone: the posted task must not touch it
    main.runUntilIdle();
    SUCCEED();
}

TEST_F(Fixture, FinishRegistersLoginItemThenFinishes)
{
    // Consent is stored, and the values are default-built apart from initialStep done, so
    // primaryAction finishes. Registration throws, yet finishing still goes ahead.
    defaults = defaultsWith(true);
    int registered = 0;
    // With autoLaunch on, registerLoginItem runs; with it off, it never runs. That gives one
    // registration and two finishes in total.
    for (const bool on : {true, false}) {
        OnboardingCallbacks callbacks;
        callbacks.onFinished = [this] { ++finished; };
        OnboardingPermissions permissions;
        permissions.registerLoginItem = [&] {
            ++registered;
            throw std::runtime_error("denied");
        };
        OnboardingInitialValues values;
        values.initialStep = Step::done;
        OnboardingModel m(main, defaults, callbacks, permissions, values);
        m.autoLaunch = on;
        m.primaryAction();
    }
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(finished, 2);
}

} // namespace
} // namespace ostrel
