/*
 * Exercises the agreement step and the footer of the onboarding window over real file-backed
 * defaults. Each test writes its own agreement into a resource bundle named by
 * OSTREL_RESOURCES_DIR, then opens the window at a step whose initial values are computed from
 * those defaults. Accept stays off until the text has been scrolled close to its end or the to-end
 * button has been pressed, and once on it stays on. The accept callback records acceptance into
 * the same defaults file that a test later rereads. The file also holds the test program's main,
 * which creates the QApplication that every widget here needs.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/Legal/EULAResource.hpp"
#include "OstrelApp/Legal/Views/LegalTextActions.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/Views/EULAStepPage.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

struct Wizard : ::testing::Test {
    test::TempEnvironment env;
    fs::path resources = env.root() / "resources";
    ManualExecutor main;
    std::shared_ptr<JsonFileUserDefaults> defaults;
    int acceptCalls = 0;
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<OnboardingView> view;
    FixedAppearanceProvider appearance{Appearance{false, true, false}}; // reduce motion: no scroll animation
    Subscription installed = AppearanceProvider::install(appearance);

    // A bundle of our own with an agreement of `lines` lines.
    void writeAgreement(int lines)
    {
        fs::create_directories(resources / "OstrelApp.bundle" / "Legal");
        std::ofstream out(resources / "OstrelApp.bundle" / "Legal" / "EULA.txt");
        for (int i = 0; i < lines; ++i)
            out << "Clause " << i << " of the agreement.\n";
        // Set after the file is written, so the page reads this bundle when open builds the
        // window.
        env.set("OSTREL_RESOURCES_DIR", resources.string());
        AppStrings::setShared(AppStrings(StringTable::parse(R"({"about.eulaResource": "EULA"})"), {}, "en"));
    }

    void open(OnboardingStep step)
    {
        // Each open makes a new defaults object over the same file, so a reread sees whatever the
        // accept callback wrote.
        defaults = std::make_shared<JsonFileUserDefaults>(env.root() / "defaults.json");
        OnboardingCallbacks callbacks;
        // Composed the way the shell composes it.
        callbacks.onAcceptEULA = [this] {
            ++acceptCalls;
            EULAAcceptance::recordAcceptance(*defaults, std::chrono::system_clock::now());
        };
        OnboardingPermissions permissions;
        permissions.microphoneAuthorized = [] { return false; };
        // The initial values come from the requested step, the defaults, the language list and the
        // home folder.
        const auto values = OnboardingInitialValues::compute(step, std::nullopt, defaults, {"en"}, env.home().string());
        model = std::make_unique<OnboardingModel>(main, defaults, callbacks, permissions, values);
        view = std::make_unique<OnboardingView>(*model);
        view->show();
        QApplication::processEvents();
    }

    // The agreement text box's vertical bar, whose position drives the accept gate.
    QScrollBar* bar() const { return view->eulaPage()->textBox()->verticalScrollBar(); }
    QPushButton* primary() const { return view->primaryButton(); }
};

TEST_F(Wizard, LongTextEnablesAcceptNearTheEndAndStaysEnabled)
{
    writeAgreement(400);
    open(OnboardingStep::eula);
    // The window opens at a fixed size of 600 by 440.
    EXPECT_EQ(view->size(), QSize(600, 440));
    ASSERT_GT(bar()->maximum(), 100);
    EXPECT_FALSE(primary()->isEnabled());
    EXPECT_FALSE(view->backButton()->isVisible());
    // bottom = value + visible, content = maximum + visible: enabled from maximum - 24 on.
    bar()->setValue(bar()->maximum() - 25);
    EXPECT_FALSE(primary()->isEnabled());
    EXPECT_TRUE(view->eulaPage()->toEndButton()->isVisible());
    // For example, with a maximum of 1000, a value of 975 keeps accept off and 976 turns it on.
    bar()->setValue(bar()->maximum() - 24);
    EXPECT_TRUE(primary()->isEnabled());
    // Scrolling back to the top keeps accept on and hides the to-end button.
    bar()->setValue(0);
    EXPECT_TRUE(primary()->isEnabled());
    EXPECT_FALSE(view->eulaPage()->toEndButton()->isVisible());
}

TEST_F(Wizard, ShortTextNeedsTheToEndButton)
{
    writeAgreement(2);
    open(OnboardingStep::eula);
    // With two lines, being at the bar's maximum alone leaves accept off; only the to-end button
    // turns it on.
    bar()->setValue(bar()->maximum());
    EXPECT_FALSE(primary()->isEnabled());
    QTest::mouseClick(view->eulaPage()->toEndButton(), Qt::LeftButton);
    EXPECT_TRUE(primary()->isEnabled());
}

TEST_F(Wizard, ReturnDoesNothingWhileDisabledThenAcceptsOnce)
{
    writeAgreement(2);
    open(OnboardingStep::eula);
    // Return while accept is off neither moves the step nor calls the callback.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(model->step.get(), OnboardingStep::eula);
    EXPECT_EQ(acceptCalls, 0);
    view->eulaPage()->toEndButton()->click();
    // Return now accepts: one call, and the step moves on to permissions.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(acceptCalls, 1);
    EXPECT_EQ(model->step.get(), OnboardingStep::permissions);
    EXPECT_NE(view->currentPage(), view->eulaPage());
    // Written to the defaults file: the current version and a time.
    JsonFileUserDefaults reread(env.root() / "defaults.json");
    EXPECT_EQ(reread.string(EULAAcceptance::versionKey), std::string(EULAAcceptance::currentVersion));
    EXPECT_TRUE(reread.string(EULAAcceptance::acceptedAtKey));
    // Back then Continue records nothing.
    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    EXPECT_EQ(model->step.get(), OnboardingStep::eula);
    // Back on the agreement after accepting, the primary button reads Continue, so clicking it
    // only moves on and records nothing.
    EXPECT_EQ(primary()->text(), QString::fromStdString(AppStrings::shared().text("onboarding.footer.continue")));
    primary()->click();
    EXPECT_EQ(acceptCalls, 1);
    EXPECT_EQ(model->step.get(), OnboardingStep::permissions);
}

TEST_F(Wizard, CopyLeavesExactlyTheText)
{
    writeAgreement(3);
    open(OnboardingStep::eula);
    // The clipboard takes ownership of the seeded data; HTML is seeded so the check can see that
    // copy replaces every format with plain text.
    auto* seed = new QMimeData;
    seed->setHtml(QStringLiteral("<b>old</b>"));
    QGuiApplication::clipboard()->setMimeData(seed);
    auto* copy = view->eulaPage()->findChild<QToolButton*>(QStringLiteral("copy"));
    ASSERT_TRUE(copy);
    copy->click();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text().toStdString(), EULAResource::text());
    EXPECT_FALSE(data->hasHtml());
}

TEST_F(Wizard, BrokenAgreementShowsCopiesAndSharesTheFallback)
{
    fs::create_directories(resources / "OstrelApp.bundle" / "Legal");
    // The text ends in the middle of a character, so it cannot be read and the fallback string is
    // shown instead.
    std::ofstream(resources / "OstrelApp.bundle" / "Legal" / "EULA.txt") << "broken \xC3";
    env.set("OSTREL_RESOURCES_DIR", resources.string());
    AppStrings::setShared(
        AppStrings(StringTable::parse(R"({"about.eulaResource": "EULA", "about.eula.fallback": "FALLBACK"})"), {}, "en"));
    std::string shared;
    // The handler captures a local by reference, so it is cleared again before the test ends.
    LegalTextActions::setShareHandler([&](const std::string& text, QWidget*) { shared = text; });
    open(OnboardingStep::eula);
    EXPECT_EQ(view->eulaPage()->text(), "FALLBACK");
    view->eulaPage()->findChild<QToolButton*>(QStringLiteral("copy"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "FALLBACK");
    view->eulaPage()->findChild<QToolButton*>(QStringLiteral("share"))->click();
    EXPECT_EQ(shared, "FALLBACK");
    LegalTextActions::setShareHandler({});
    // The fallback can be accepted.
    view->eulaPage()->toEndButton()->click();
    // Accepting the fallback still calls the accept callback once.
    primary()->click();
    EXPECT_EQ(acceptCalls, 1);
}

TEST_F(Wizard, FooterFromWelcome)
{
    writeAgreement(2);
    // Replaces the table that writeAgreement set, so the counter formats as "%1$d/%2$d".
    AppStrings::setShared(AppStrings(StringTable::parse(R"({"onboarding.footer.stepCounter": "%1$d/%2$d"})"), {}, "en"));
    open(OnboardingStep::welcome);
    EXPECT_FALSE(view->backButton()->isVisible());
    // Welcome is step 1 of 7 and has no back button; Return moves to step 2, where back shows.
    EXPECT_EQ(view->counter()->text(), QStringLiteral("1/7"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(model->step.get(), OnboardingStep::eula);
    EXPECT_TRUE(view->backButton()->isVisible());
    EXPECT_EQ(view->counter()->text(), QStringLiteral("2/7"));
}

} // namespace
} // namespace ostrel

int main(int argc, char** argv)
{
    // The QApplication must exist before any widget in the tests is built, so it is made before
    // the tests run.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
