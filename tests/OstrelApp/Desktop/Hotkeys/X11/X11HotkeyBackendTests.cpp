// The X11 key grabs against Xvfb, typed with xdotool: both defaults fire once
// per press with NumLock or CapsLock on, a held combination fires once, a
// combination another client holds is logged and the rest go on, and a
// changed shortcut works at once.
#include "OstrelApp/Desktop/Hotkeys/X11HotkeysTest.hpp"
#include "OstrelApp/Desktop/X11HotkeyBackend.hpp"
#include "OstrelApp/Hotkeys.hpp"
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

using namespace ostrel;

namespace {

// Between Hotkeys and the X11 backend: the sentinel's presses are counted
// here, every other one goes on to Hotkeys.
struct SentinelTap final : HotkeyBackend {
    X11HotkeyBackend& real;
    Activated forward;
    int sentinel = 0;

    explicit SentinelTap(X11HotkeyBackend& backend) : real(backend)
    {
        real.setOnActivated([this](const std::string& name) {
            if (name == "sentinel")
                ++sentinel;
            else if (forward)
                forward(name);
        });
        real.bind("sentinel", KeyCombination::parse("Ctrl+Super+Shift+Z"));
    }
    void setOnActivated(Activated activated) override { forward = std::move(activated); }
    void bind(std::string_view name, const std::optional<KeyCombination>& combination) override
    {
        real.bind(name, combination);
    }
    void setSuspended(bool suspended) override { real.setSuspended(suspended); }
};

class X11Hotkeys : public test::X11HotkeysTest {
protected:
    void SetUp() override
    {
        X11HotkeysTest::SetUp();
        if (IsSkipped())
            return;
        tap = std::make_unique<SentinelTap>(*backend);
        hotkeys = std::make_unique<Hotkeys>(store, *tap, countingHandlers());
    }

    // Types with xdotool, then the sentinel, and waits for the sentinel: the
    // server delivers key events in order, so every earlier press has been read.
    void type(const std::string& keys)
    {
        const int before = tap->sentinel;
        ASSERT_EQ(std::system(("xdotool " + keys).c_str()), 0) << keys;
        ASSERT_EQ(std::system("xdotool key ctrl+super+shift+z"), 0);
        ASSERT_TRUE(test::waitUntil([&] { return tap->sentinel > before; })) << "no sentinel after " << keys;
    }

    std::map<std::string, int> counts(int context, int library) const
    {
        return {{"contextAction", context}, {"openLibrary", library}};
    }
    std::map<std::string, int> seen()
    {
        return {{"contextAction", presses["contextAction"]}, {"openLibrary", presses["openLibrary"]}};
    }

    InMemoryUserDefaults defaults;
    ShortcutStore store{defaults};
    std::unique_ptr<SentinelTap> tap;
    std::unique_ptr<Hotkeys> hotkeys;
};

TEST_F(X11Hotkeys, BothDefaultsFireOncePerPressAlsoWithNumLockOrCapsLockOn)
{
    type("key super+shift+l key super+shift+o key super+shift+o");
    EXPECT_EQ(seen(), counts(1, 2));

    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        type(std::string("key ") + lock);
        type("key super+shift+l key super+shift+o");
        type(std::string("key ") + lock); // off again
    }
    EXPECT_EQ(seen(), counts(3, 4));
}

TEST_F(X11Hotkeys, HoldingACombinationFiresOnce)
{
    type("keydown super+shift+o sleep 1.5 keyup super+shift+o");
    EXPECT_EQ(seen(), counts(0, 1));
    type("keydown super+shift+l sleep 1.5 keyup super+shift+l key super+shift+l");
    EXPECT_EQ(seen(), counts(2, 1));
}

TEST_F(X11Hotkeys, ACombinationAnotherClientHoldsIsLoggedOnceAndTheRestGoOn)
{
    auto other = X11HotkeyBackend::connect();
    ASSERT_TRUE(other);
    other->bind("theirs", KeyCombination::parse("Ctrl+Alt+K"));
    ASSERT_TRUE(other->bound("theirs"));

    test::LogCapture log;
    ASSERT_TRUE(store.setCombination("openLibrary", "Ctrl+Alt+K"));
    EXPECT_FALSE(backend->bound("openLibrary"));
    int lines = 0;
    for (const auto& line : log.lines())
        lines += line.find("hotkeys: Ctrl+Alt+K (openLibrary) is taken by another application") == 0;
    EXPECT_EQ(lines, 1);

    type("key super+shift+l key ctrl+alt+k");
    EXPECT_EQ(seen(), counts(1, 0));
}

TEST_F(X11Hotkeys, AChangedShortcutTakesEffectWithoutARestart)
{
    type("key ctrl+alt+k");
    EXPECT_EQ(seen(), counts(0, 0));

    ASSERT_TRUE(store.setCombination("openLibrary", "ctrl+alt+k"));
    type("key ctrl+alt+k key super+shift+o");
    EXPECT_EQ(seen(), counts(0, 1));

    ASSERT_TRUE(store.setCombination("openLibrary", ""));
    type("key ctrl+alt+k key super+shift+o");
    EXPECT_EQ(seen(), counts(0, 1));

    hotkeys.reset(); // releases both
    EXPECT_FALSE(backend->bound("contextAction"));
    type("key super+shift+l");
    EXPECT_EQ(seen(), counts(0, 1));
}

} // namespace
