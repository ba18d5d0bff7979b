/*
 * Checks how the main menu's items become QActions on a Qt window: which items get an action, in
 * what order, with which shortcut and text, and where triggering them leads. Settings and quit
 * reach the callbacks passed to install; standard edit and window items act on the focused widget
 * or the window. An item gets no action when there is no settings selector, or when the window or
 * a child already owns its key.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MainMenu.hpp"
#include "OstrelApp/Views/MainMenuActions.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

using namespace ostrel;

namespace {

// Creates one QApplication per process on first call and never deletes it. argc and argv are
// static because QApplication keeps references to them.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QApplication(argc, argv);
    return *instance;
}

// Finds an action by objectName, or returns nullptr when none matches.
QAction* named(const std::vector<QAction*>& actions, const char* name)
{
    for (auto* a : actions)
        if (a->objectName() == QLatin1String(name))
            return a;
    return nullptr;
}

TEST(MainMenuActions, CarriesTheItemsWithACounterpartAndRoutesThem)
{
    app();
    const AppStrings strings = AppStrings::loadBundled("en");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit("some text");
    layout->addWidget(edit);
    int settings = 0, quits = 0;
    // The menu is built with a settings selector. The callback pair is, in order, open-settings
    // and quit, as the trigger checks below confirm.
    const auto actions = MainMenuActions::install(window, MainMenu::build(strings, "Ostrel", std::string("openSettings")),
                                                  {[&] { ++settings; }, [&] { ++quits; }});
    QStringList names;
    for (auto* a : actions)
        names << a->objectName();
    // Twelve actions in menu order. The settings item appears only because a selector was passed
    // to MainMenu::build.
    EXPECT_EQ(names, (QStringList{"about", "openSettings", "quit", "undo", "redo", "cut", "copy", "paste", "selectAll",
                                  "minimize", "zoom", "close"}));
    EXPECT_EQ(named(actions, "redo")->shortcut(), QKeySequence("Ctrl+Shift+Z"));
    EXPECT_EQ(named(actions, "openSettings")->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(named(actions, "quit")->text(), "Quit Ostrel");

    named(actions, "openSettings")->trigger();
    named(actions, "quit")->trigger();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(quits, 1);

    window.show();
    edit->setFocus();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    // The selection check runs only if the line edit really got focus, which a headless run may
    // not grant.
    if (QApplication::focusWidget() == edit) {
        edit->deselect();
        named(actions, "selectAll")->trigger();
        EXPECT_EQ(edit->selectedText(), "some text");
    }
    // The close action hides the window it was installed on.
    named(actions, "close")->trigger();
    EXPECT_FALSE(window.isVisible());
}

TEST(MainMenuActions, WithoutSettingsThereIsNoSettingsAction)
{
    app();
    const AppStrings strings = AppStrings::loadBundled("en");
    QWidget window;
    const auto actions = MainMenuActions::install(window, MainMenu::build(strings, "Ostrel", std::nullopt), {});
    EXPECT_EQ(named(actions, "openSettings"), nullptr);
    // Without the settings selector, eleven actions remain of the twelve.
    EXPECT_EQ(actions.size(), 11u);
}

// A window that already answers a key keeps its own action for it: two
// actions on one key would fire neither.
TEST(MainMenuActions, KeysTheWindowAlreadyAnswersStayItsOwn)
{
    app();
    const AppStrings strings = AppStrings::loadBundled("en");
    QWidget window;
    auto* child = new QWidget(&window);
    // Three keys are already taken before install: undo on the window, copy as an action on a
    // child, close as a child QShortcut. Each corresponding menu action is skipped, leaving 12 - 3
    // = 9.
    auto* undo = new QAction(&window);
    undo->setShortcuts({QKeySequence("Ctrl+Z")});
    window.addAction(undo);
    auto* copy = new QAction(child);
    copy->setShortcut(QKeySequence("Ctrl+C"));
    child->addAction(copy);
    new QShortcut(QKeySequence("Ctrl+W"), child);
    const auto actions = MainMenuActions::install(window, MainMenu::build(strings, "Ostrel", std::string("openSettings")), {});
    EXPECT_EQ(named(actions, "undo"), nullptr);
    EXPECT_EQ(named(actions, "copy"), nullptr);
    EXPECT_EQ(named(actions, "close"), nullptr);
    EXPECT_NE(named(actions, "redo"), nullptr);
    EXPECT_NE(named(actions, "quit"), nullptr);
    EXPECT_EQ(actions.size(), 9u);
}

} // namespace
