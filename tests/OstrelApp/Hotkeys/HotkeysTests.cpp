/*
 * Checks that Hotkeys takes each shortcut's combination from a ShortcutStore, binds it on a
 * HotkeyBackend and runs the handler named by a press. Here the backend is a RecordingBackend,
 * which logs every bind and suspension, and the store reads and writes the same
 * InMemoryUserDefaults the test sets directly. The store drives everything after construction: a
 * change rebinds that one shortcut, and recording suspends the backend until it ends. Destroying
 * Hotkeys releases every binding, lifts a suspension it imposed and stops listening, so later
 * presses and changes run nothing.
 */
#include "OstrelApp/HotkeyBackend.hpp"
#include "OstrelApp/Hotkeys.hpp"
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ostrel {
namespace {

// Records every bind as "name=text" ("name=none" for a release).
struct RecordingBackend final : HotkeyBackend {
    // binds keeps every call in order, releases included, while bound holds only the current
    // state: a release erases the name, so an empty map means nothing is bound.
    std::vector<std::string> binds;
    std::map<std::string, std::string> bound;
    Activated onActivated;
    void setOnActivated(Activated activated) override { onActivated = std::move(activated); }
    void bind(std::string_view name, const std::optional<KeyCombination>& combination) override
    {
        const std::string text = combination ? combination->text() : "none";
        binds.push_back(std::string(name) + "=" + text);
        if (combination)
            bound[std::string(name)] = text;
        else
            bound.erase(std::string(name));
    }
    // suspensions records each setSuspended argument in call order, so {true, false} means one
    // suspension and then one release of it.
    void setSuspended(bool suspended) override { suspensions.push_back(suspended); }
    std::vector<bool> suspensions;
    // press plays the part of the desktop reporting a hotkey by calling whatever activation
    // callback Hotkeys installed; with none installed it does nothing.
    void press(const std::string& name)
    {
        if (onActivated)
            onActivated(name);
    }
};

struct HotkeysFixture : ::testing::Test {
    InMemoryUserDefaults defaults;
    // The store works on the fixture's defaults, so a defaults.set made before Hotkeys is built
    // changes what gets bound at construction.
    ShortcutStore store{defaults};
    RecordingBackend backend;
    std::vector<std::string> ran;
    Hotkeys::Handlers handlers()
    {
        return {{"contextAction", [this] { ran.push_back("contextAction"); }},
                {"openLibrary", [this] { ran.push_back("openLibrary"); }}};
    }
};

TEST_F(HotkeysFixture, BindsTheStoredCombinationsAndRunsThePressedOnesHandler)
{
    // Only openLibrary is stored; contextAction is absent and so keeps its default, which is why
    // the first bind below is Super+Shift+L.
    defaults.set("com.vendrix.Ostrel.shortcut.openLibrary", "Ctrl+Alt+K");
    test::LogCapture log;
    Hotkeys hotkeys(store, backend, handlers());
    EXPECT_EQ(backend.binds, (std::vector<std::string>{"contextAction=Super+Shift+L", "openLibrary=Ctrl+Alt+K"}));
    EXPECT_TRUE(log.contains("hotkeys: registered contextAction=Super+Shift+L openLibrary=Ctrl+Alt+K"));

    backend.press("openLibrary");
    backend.press("contextAction");
    // A name with no handler in the map runs nothing and does not throw; ran holds only the two
    // handled presses, in press order.
    backend.press("somethingElse");
    EXPECT_EQ(ran, (std::vector<std::string>{"openLibrary", "contextAction"}));
}

TEST_F(HotkeysFixture, AChangeRebindsThatShortcutAtOnce)
{
    Hotkeys hotkeys(store, backend, handlers());
    // Clearing the construction binds leaves only the binds caused by the store changes below.
    backend.binds.clear();
    test::LogCapture log;
    ASSERT_TRUE(store.setCombination("openLibrary", "ctrl+alt+k"));
    // A refused, non-global combination produces no bind at all. Clearing contextAction then binds
    // "none", and reset binds its default again, which gives the three entries checked below.
    ASSERT_FALSE(store.setCombination("openLibrary", "shift+k"));
    ASSERT_TRUE(store.setCombination("contextAction", ""));
    store.reset("contextAction");
    EXPECT_EQ(backend.binds, (std::vector<std::string>{"openLibrary=Ctrl+Alt+K", "contextAction=none",
                                                       "contextAction=Super+Shift+L"}));
    EXPECT_TRUE(log.contains("hotkeys: contextAction is now none"));
}

TEST_F(HotkeysFixture, NoneIsNeverBoundAndEverythingIsReleasedAtTheEnd)
{
    // An empty stored value means none, and none is never handed to the backend, so bound holds
    // only openLibrary.
    defaults.set("com.vendrix.Ostrel.shortcut.contextAction", "");
    {
        Hotkeys hotkeys(store, backend, handlers());
        EXPECT_EQ(backend.bound, (std::map<std::string, std::string>{{"openLibrary", "Super+Shift+O"}}));
    }
    // Leaving the scope destroyed Hotkeys, which released every binding; the press and the store
    // change after this reach nothing.
    EXPECT_TRUE(backend.bound.empty());
    backend.press("openLibrary");
    store.setCombination("openLibrary", "Ctrl+Alt+O");
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(backend.bound.empty());
}

// While a recorder has the keyboard the backend stands aside and a press the
// desktop still reports (the portal's) runs nothing; a change made meanwhile
// is bound and holds once the recorder is left.
TEST_F(HotkeysFixture, WhileARecorderHasTheKeyboardTheHotkeysStandAside)
{
    Hotkeys hotkeys(store, backend, handlers());
    test::LogCapture log;
    // Recording suspends the backend once, and presses that still arrive are logged and not acted
    // on.
    store.setRecording(true);
    EXPECT_EQ(backend.suspensions, std::vector<bool>{true});
    backend.press("openLibrary");
    backend.press("contextAction");
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(log.contains("hotkeys: openLibrary pressed while a shortcut is recorded; not acted on"));

    ASSERT_TRUE(store.setCombination("openLibrary", "Ctrl+Alt+K"));
    // A change made while recording is still bound at once, so it is in force when recording ends.
    EXPECT_EQ(backend.bound["openLibrary"], "Ctrl+Alt+K");
    store.setRecording(false);
    EXPECT_EQ(backend.suspensions, (std::vector<bool>{true, false}));
    backend.press("openLibrary");
    EXPECT_EQ(ran, std::vector<std::string>{"openLibrary"});
}

TEST_F(HotkeysFixture, HotkeysMadeWhileARecorderHasTheKeyboardStartSuspendedAndLeaveTheBackendFree)
{
    // Recording has already begun when Hotkeys is built, so it starts suspended; its destruction
    // lifts that suspension even though recording never ended.
    store.setRecording(true);
    {
        Hotkeys hotkeys(store, backend, handlers());
        EXPECT_EQ(backend.suspensions, std::vector<bool>{true});
        backend.press("contextAction");
        EXPECT_TRUE(ran.empty());
    }
    EXPECT_EQ(backend.suspensions, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace ostrel
