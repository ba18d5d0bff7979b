// The window shells offscreen: sizes, minimums and fixed sizes, one object
// across close and show, help's new root and settings built once, the
// onboarding with its steps' own pages.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/Views/AuxiliaryWindowShell.hpp"
#include "OstrelApp/Coordinator/Views/QtAuxiliaryWindowFactory.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(AuxiliaryWindowShell, SizesMinimumsAndFixedSizes)
{
    // One row: a window spec, its size once shown, its minimum, and whether the maximum equals the
    // size, which is how a fixed size is detected.
    struct Row {
        AuxiliaryWindowSpec spec;
        QSize size;
        QSize minimum;
        bool fixed;
    };
    // Onboarding and settings are fixed at their size; help and audio diagnostics can shrink below
    // it, for example help opens at 560x620 but its minimum is 480x480.
    const std::vector<Row> rows = {{AuxiliaryWindowSpec::onboarding(), {600, 440}, {600, 440}, true},
                                   {AuxiliaryWindowSpec::settings(), {520, 560}, {520, 560}, true},
                                   {AuxiliaryWindowSpec::help(), {560, 620}, {480, 480}, false},
                                   {AuxiliaryWindowSpec::audioDiagnostics(), {520, 600}, {460, 420}, false}};
    for (const auto& r : rows) {
        AuxiliaryWindowShell shell(r.spec);
        // Sizes are read after bringToFront has shown the window.
        shell.bringToFront();
        EXPECT_EQ(shell.size(), r.size) << r.spec.titleKey;
        EXPECT_EQ(shell.minimumSize(), r.minimum) << r.spec.titleKey;
        EXPECT_EQ(shell.maximumSize() == r.size, r.fixed) << r.spec.titleKey;
        // Only the window whose titleKey is "win.onboarding" lacks a minimize button.
        EXPECT_EQ(bool(shell.windowFlags() & Qt::WindowMinimizeButtonHint), r.spec.titleKey != "win.onboarding");
    }
}

TEST(AuxiliaryWindowShell, ClosingHidesAndTellsTheDelegate)
{
    AuxiliaryWindowShell shell(AuxiliaryWindowSpec::settings());
    int closes = 0;
    shell.onWillClose = [&] { ++closes; };
    shell.bringToFront();
    // close hides rather than destroys: the same object comes back visible on the next
    // bringToFront, and onWillClose runs once per close.
    QWidget* before = &shell;
    shell.close();
    EXPECT_FALSE(shell.isVisible());
    EXPECT_EQ(closes, 1);
    shell.bringToFront();
    EXPECT_TRUE(shell.isVisible());
    EXPECT_EQ(before, &shell);
}

TEST(QtAuxiliaryWindowFactory, HelpGetsANewRootSettingsIsBuiltOnce)
{
    ManualExecutor main;
    int settingsBuilt = 0;
    // The root makers count settings builds and label the help root with its folder, so the test
    // can tell which root a shell holds.
    QtAuxiliaryWindowFactory factory(main, std::make_shared<InMemoryUserDefaults>(), {},
                                     {.settingsRoot =
                                          [&](SettingsWindowArguments) {
                                              ++settingsBuilt;
                                              return new QWidget;
                                          },
                                      .helpRoot = [](const std::filesystem::path& root) {
                                          return new QLabel(QString::fromStdString(root.string()));
                                      }});
    auto help = factory.makeHelp("/old");
    auto* shell = QtAuxiliaryWindowFactory::shellOf(*help);
    ASSERT_TRUE(shell);
    EXPECT_EQ(static_cast<QLabel*>(shell->root())->text(), "/old");
    // The root widget is swapped inside the same shell, and shellOf still returns the same shell
    // afterwards.
    factory.replaceHelpRoot(*help, "/new");
    EXPECT_EQ(static_cast<QLabel*>(shell->root())->text(), "/new");
    EXPECT_EQ(QtAuxiliaryWindowFactory::shellOf(*help), shell);

    // The settings root is made once and kept across a close and a reopen, so settingsBuilt stays
    // at 1.
    auto settings = factory.makeSettings({});
    settings->bringToFront();
    settings->close();
    settings->bringToFront();
    EXPECT_EQ(settingsBuilt, 1);
    EXPECT_TRUE(settings->exists());
    EXPECT_EQ(factory.makeAudioDiagnostics(), nullptr); // no view yet: nothing is shown
}

TEST(QtAuxiliaryWindowFactory, OnboardingShowsTheStepsOwnPages)
{
    ManualExecutor main;
    QtAuxiliaryWindowFactory factory(main, std::make_shared<InMemoryUserDefaults>(), {}, {});
    auto onboarding = factory.makeOnboarding({});
    auto* shell = QtAuxiliaryWindowFactory::shellOf(*onboarding);
    ASSERT_TRUE(shell);
    // The onboarding root is an OnboardingView even though no onboarding maker was passed to the
    // factory.
    auto* view = dynamic_cast<OnboardingView*>(shell->root());
    ASSERT_TRUE(view);
    // One widget of each page that only the step's own view has.
    for (const char* name : {"appIcon", "microphone", "action", "autoLaunch", "choose", "doneIcon"})
        EXPECT_TRUE(view->findChild<QWidget*>(QString::fromLatin1(name))) << name;
}

} // namespace

int main(int argc, char** argv)
{
    // A QApplication must exist before any widget is made, and the English strings are installed
    // as the shared set before any test runs.
    QApplication app(argc, argv);
    AppStrings::setShared(AppStrings::loadBundled("en"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
