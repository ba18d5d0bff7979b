/*
 * Checks the permission, library and auto-launch pages of the onboarding window against the
 * model's state. Each test sets the fixture fields that its callbacks and permission probes read,
 * then opens the window at one step with the agreement already accepted. Widgets are looked up on
 * the current page by object name. Clicking a page's button calls the probe or callback again, and
 * the manual executor's queue is run before the results are checked.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/OnboardingPages.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingStepPages.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

QString text(std::string_view key) { return QString::fromStdString(AppStrings::shared().text(key)); }

struct Pages : ::testing::Test {
    test::TempEnvironment env;
    ManualExecutor main;
    FixedAppearanceProvider appearance{Appearance{false, true, false}};
    Subscription installed = AppearanceProvider::install(appearance);
    bool mic = false;
    // While empty, no notification probe is installed at all.
    std::optional<NotificationReach> reach;
    // What the folder chooser returns; nullopt stands for a cancelled dialog.
    std::optional<std::string> picked;
    // Counts the calls to the reactivate callback.
    int reactivated = 0;
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<OnboardingView> view;

    void open(OnboardingStep step, std::optional<std::string> library = {})
    {
        // Other tests here replace the shared table; the label needs its format.
        AppStrings::setShared(AppStrings(StringTable::parse(R"({"onboarding.library.savingTo": "Saving to %@"})"), {}, "en"));
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        // Consent is recorded up front, as after the agreement step.
        EULAAcceptance::recordAcceptance(*defaults, std::chrono::system_clock::now());
        OnboardingCallbacks callbacks;
        callbacks.onReactivate = [this] { ++reactivated; };
        callbacks.onChooseLibraryFolder = [this] { return picked; };
        OnboardingPermissions permissions;
        // The probes capture this and read the fields when called, so a test can change mic or
        // reach between clicks.
        permissions.microphoneAuthorized = [this] { return mic; };
        if (reach)
            permissions.notificationReach = [this] { return *reach; };
        OnboardingInitialValues values;
        values.initialStep = step;
        values.libraryChoice = std::move(library);
        model = std::make_unique<OnboardingModel>(main, defaults, callbacks, permissions, values);
        view = std::make_unique<OnboardingView>(*model);
        installOnboardingSteps(*view);
        view->show();
        QApplication::processEvents();
    }

    template <typename T>
    T* find(const char* name) const
    {
        // The EXPECT names the missing widget; callers still ASSERT on the result before using it.
        T* w = view->currentPage()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

TEST_F(Pages, AuthorisedMicrophoneShowsTheDisabledGrantedButtonAndContinues)
{
    // Authorised before the window opens: the granted button is disabled, shows the check mark,
    // and Continue is enabled from the start.
    mic = true;
    open(OnboardingStep::permissions);
    auto* row = find<PermissionRow>("microphone");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->button()->text(), text("onboarding.permissions.granted"));
    EXPECT_FALSE(row->button()->isEnabled());
    EXPECT_EQ(row->symbol()->property("symbol").toString(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(view->primaryButton()->isEnabled());
}

TEST_F(Pages, MicrophoneButtonRereadsAndEnablesContinue)
{
    open(OnboardingStep::permissions);
    auto* row = find<PermissionRow>("microphone");
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->button()->isEnabled());
    EXPECT_FALSE(view->primaryButton()->isEnabled());
    mic = true;
    // The click reads the probe again, which now answers yes; it also calls the reactivate
    // callback exactly once.
    row->button()->click();
    main.runUntilIdle();
    EXPECT_FALSE(row->button()->isEnabled());
    EXPECT_TRUE(view->primaryButton()->isEnabled());
    EXPECT_EQ(reactivated, 1);
}

TEST_F(Pages, RequiredSuffixOnlyOnTheMicrophoneRow)
{
    open(OnboardingStep::permissions);
    auto* micRow = find<PermissionRow>("microphone");
    auto* notifRow = find<PermissionRow>("notifications");
    ASSERT_TRUE(micRow && notifRow);
    // Only the microphone row is required, so only it shows the suffix; the notifications row's
    // suffix stays hidden and empty.
    EXPECT_TRUE(micRow->suffix()->isVisible());
    EXPECT_EQ(micRow->suffix()->text(), text("onboarding.permissions.requiredSuffix"));
    EXPECT_FALSE(notifRow->suffix()->isVisible());
    EXPECT_TRUE(notifRow->suffix()->text().isEmpty());
}

TEST_F(Pages, ChosenFolderShowsWithTheCheckMarkAndCancelKeepsTheLabel)
{
    open(OnboardingStep::library);
    auto* label = find<QLabel>("libraryLabel");
    auto* symbol = find<QLabel>("librarySymbol");
    auto* choose = find<QPushButton>("choose");
    ASSERT_TRUE(label && symbol && choose);
    const QString before = label->text();
    // The default library path shows through the "Saving to %@" format.
    EXPECT_TRUE(before.contains(QStringLiteral("~/Documents/Ostrel"))) << before.toStdString();
    EXPECT_EQ(symbol->property("symbol").toString(), QStringLiteral("folder"));

    // picked is still nullopt here, so this click acts as a cancel and leaves both the label and
    // the symbol unchanged.
    choose->click(); // cancelled
    EXPECT_EQ(label->text(), before);
    EXPECT_EQ(symbol->property("symbol").toString(), QStringLiteral("folder"));

    picked = "~/Calls";
    choose->click();
    EXPECT_TRUE(label->text().contains(QStringLiteral("~/Calls"))) << label->text().toStdString();
    EXPECT_EQ(symbol->property("symbol").toString(), QStringLiteral("checkmark.circle.fill"));

    // A later cancel keeps the folder chosen before, not the default.
    picked = std::nullopt;
    choose->click();
    EXPECT_TRUE(label->text().contains(QStringLiteral("~/Calls")));
}

TEST_F(Pages, WithoutASoundServerTheMicrophoneRowSaysWhyAndTheButtonReadsAgain)
{
    open(OnboardingStep::permissions);
    auto* row = find<PermissionRow>("microphone");
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->note()->isVisible());
    // The note must match microphoneNote(true) and must not be empty.
    EXPECT_EQ(row->note()->text().toStdString(), microphoneNote(true).text);
    EXPECT_FALSE(row->note()->text().isEmpty());
    EXPECT_TRUE(row->button()->isEnabled());
    EXPECT_FALSE(view->primaryButton()->isEnabled());
    mic = true;
    // Once the probe says yes, the click hides the note and enables Continue.
    row->button()->click();
    main.runUntilIdle();
    EXPECT_FALSE(row->note()->isVisible());
    EXPECT_TRUE(view->primaryButton()->isEnabled());
}

TEST_F(Pages, NotificationRowSaysWhyWhereItsButtonCannotActAndNeverBlocks)
{
    struct Case {
        NotificationReach reach;
        bool note, buttonEnabled;
    };
    // For example, bannersNoButtons shows the note but keeps the button enabled, while none shows
    // the note and disables the button.
    const Case cases[] = {
        {NotificationReach::banners, false, true},
        {NotificationReach::startable, false, true},
        {NotificationReach::bannersNoButtons, true, true},
        {NotificationReach::none, true, false},
    };
    // With the microphone granted, Continue depends on the notification row alone, and every case
    // expects it enabled.
    mic = true;
    for (const auto& c : cases) {
        reach = c.reach;
        // Each case opens the window again, replacing the model and the view, so every reach
        // starts fresh.
        open(OnboardingStep::permissions);
        auto* row = find<PermissionRow>("notifications");
        ASSERT_TRUE(row);
        // The enum's number labels a failing case.
        const auto name = static_cast<int>(c.reach);
        EXPECT_EQ(row->note()->isVisible(), c.note) << name;
        EXPECT_EQ(row->note()->text().toStdString(), notificationNote(c.reach).text) << name;
        EXPECT_EQ(row->button()->isEnabled(), c.buttonEnabled) << name;
        EXPECT_TRUE(view->primaryButton()->isEnabled()) << name;
    }
}

TEST_F(Pages, ToggleOnlyChangesTheChoice)
{
    open(OnboardingStep::autoLaunch);
    auto* toggle = find<QCheckBox>("autoLaunch");
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());
    // A single click only turns the model's autoLaunch from its ticked start to false.
    toggle->click();
    EXPECT_FALSE(model->autoLaunch.get());
}

} // namespace
} // namespace ostrel
