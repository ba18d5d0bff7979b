// Global shortcuts through a fake GlobalShortcuts portal: both shortcuts bound
// in one session with their preferred triggers, Activated runs the handler, a
// change binds in a new session, and a portal without the interface is
// logged once and asked nothing more.
#include "OstrelApp/Desktop/HotkeyService.hpp"
#include "OstrelApp/Hotkeys.hpp"
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include "../../DesktopTestApp.hpp"
#include "Fakes/FakePortal/FakeGlobalShortcuts.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostrel;

namespace {

class PortalHotkeys : public ::testing::Test {
protected:
    // Creates the shared QApplication once for the suite, before any portal or widget.
    static void SetUpTestSuite() { test::desktopTestApp(); }

    // Each handler appends its own name to ran, so a test sees which handlers ran and in what
    // order.
    Hotkeys::Handlers handlers()
    {
        return {{"contextAction", [this] { ran.push_back("contextAction"); }},
                {"openLibrary", [this] { ran.push_back("openLibrary"); }}};
    }

    InMemoryUserDefaults defaults;
    // The store reads and writes combinations through this test's defaults.
    ShortcutStore store{defaults};
    std::vector<std::string> ran;
};

using Triggers = QMap<QString, QString>;

TEST_F(PortalHotkeys, BindsBothInOneSessionAndActivatedRunsTheHandler)
{
    test::FakeGlobalShortcuts portal;
    ASSERT_TRUE(portal.registered());
    // A Wayland desktop selects the portal backend, which the next line checks.
    HotkeyService service(HotkeyService::Desktop::wayland);
    ASSERT_EQ(service.kind(), HotkeyService::Kind::portal);
    Hotkeys hotkeys(store, service, handlers());

    // Binding goes through the bus asynchronously, so the event loop runs until both triggers
    // arrive.
    ASSERT_TRUE(test::waitUntil([&] { return portal.bound().size() == 2; }));
    // The default combinations reach the portal in its trigger syntax, with Super written as LOGO.
    EXPECT_EQ(portal.bound(), (Triggers{{"contextAction", "LOGO+SHIFT+L"}, {"openLibrary", "LOGO+SHIFT+O"}}));
    EXPECT_EQ(portal.sessions(), 1);
    portal.activate("contextAction");
    ASSERT_TRUE(test::waitUntil([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, std::vector<std::string>{"contextAction"});
}

TEST_F(PortalHotkeys, AChangeBindsTheWholeTableInANewSession)
{
    test::FakeGlobalShortcuts portal;
    ASSERT_TRUE(portal.registered());
    HotkeyService service(HotkeyService::Desktop::wayland);
    Hotkeys hotkeys(store, service, handlers());
    ASSERT_TRUE(test::waitUntil([&] { return portal.bound().size() == 2; }));

    // "page_up" is refused, while "PgUp" is accepted and reaches the portal as "Page_Up".
    ASSERT_FALSE(store.setCombination("openLibrary", "ctrl+alt+page_up"));
    ASSERT_TRUE(store.setCombination("openLibrary", "ctrl+alt+PgUp"));
    // An empty combination unbinds contextAction, so the new table holds one entry.
    ASSERT_TRUE(store.setCombination("contextAction", ""));
    ASSERT_TRUE(test::waitUntil([&] { return portal.bound().size() == 1; }));
    EXPECT_EQ(portal.bound(), (Triggers{{"openLibrary", "CTRL+ALT+Page_Up"}}));
    // The change opened a second session and closed the first.
    EXPECT_EQ(portal.sessions(), 2);
    EXPECT_EQ(portal.closes(), 1);

    // contextAction is no longer bound, so activating it runs nothing, and ran holds only
    // openLibrary.
    portal.activate("contextAction"); // no longer bound
    portal.activate("openLibrary");
    ASSERT_TRUE(test::waitUntil([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, std::vector<std::string>{"openLibrary"});
}

TEST_F(PortalHotkeys, APortalWithoutGlobalShortcutsIsLoggedOnceAndAskedNothingMore)
{
    // false builds a portal that lacks the GlobalShortcuts interface.
    test::FakeGlobalShortcuts portal(false);
    ASSERT_TRUE(portal.registered());
    test::LogCapture log;
    HotkeyService service(HotkeyService::Desktop::wayland);
    Hotkeys hotkeys(store, service, handlers());
    const std::string unavailable = "hotkeys: global shortcuts are unavailable: the desktop portal offers no GlobalShortcuts";
    ASSERT_TRUE(test::waitUntil([&] { return log.contains(unavailable); }));

    store.setCombination("openLibrary", "Ctrl+Alt+K");
    // A later change makes no further portal call: calls() stays at the one probe.
    QCoreApplication::processEvents();
    EXPECT_EQ(portal.calls(), 1);
    int lines = 0;
    for (const auto& line : log.lines())
        lines += line.rfind(unavailable, 0) == 0;
    EXPECT_EQ(lines, 1);
}

} // namespace
