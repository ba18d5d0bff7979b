/*
 * Tests KeyCombination parsing and the ShortcutStore built on top of it. A combination text is
 * parsed into a canonical form, and printing that form parses back to the same value; only
 * combinations with Ctrl, Alt or Super count as global. The store keeps one canonical text per
 * shortcut in user defaults: an absent key or an unreadable value gives the default, and an empty
 * value means none. Every way of setting refuses a combination the other shortcut holds, writes
 * nothing and tells no observer. Observers hear only real changes, and a failed write is logged
 * and reported as notStored.
 */
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace ostrel {
namespace {

// printed is the canonical text expected back, and global is whether that combination may be bound
// system-wide.
struct ParseCase {
    const char* text;
    const char* printed; // nullptr: not a combination
    bool global;
};

// Modifiers print in the order Ctrl, Alt, Super, Shift whatever order they are typed in, and
// aliases such as meta, win, esc or pageup print under one name. For example "shift+ctrl+alt+k"
// prints "Ctrl+Alt+Shift+K".
TEST(KeyCombination, ParsesAndPrintsCanonically)
{
    const ParseCase cases[] = {
        {"Super+Shift+L", "Super+Shift+L", true},
        {"shift+ctrl+alt+k", "Ctrl+Alt+Shift+K", true},
        {"SHIFT+META+o", "Super+Shift+O", true},
        {"win+1", "Super+1", true},
        {"Ctrl+Alt+Super+Shift+Z", "Ctrl+Alt+Super+Shift+Z", true},
        {" Ctrl + Alt + k ", "Ctrl+Alt+K", true},
        {"f5", "F5", true},
        {"Shift+F12", "Shift+F12", true},
        {"F35", "F35", true},
        {"alt+space", "Alt+Space", true},
        {"Ctrl+esc", "Ctrl+Escape", true},
        {"Ctrl+PgDown", "Ctrl+PgDown", true},
        {"ctrl+pageup", "Ctrl+PgUp", true},
        {"Ctrl+-", "Ctrl+-", true},
        {"alt+minus", "Alt+-", true},
        {"Ctrl+\\", "Ctrl+\\", true},
        {"Ctrl+Backslash", "Ctrl+\\", true},
        {"Ctrl+return", "Ctrl+Return", true},
        // Parsed, but refused system-wide: no Ctrl, Alt or Super.
        {"shift+k", "Shift+K", false},
        {"k", "K", false},
        {"Shift+Space", "Shift+Space", false},
        // Not combinations.
        {"", nullptr, false},
        {"none", nullptr, false},
        {"Ctrl+Shift", nullptr, false},
        {"Ctrl+", nullptr, false},
        {"+K", nullptr, false},
        {"Ctrl++", nullptr, false},
        {"Ctrl+Ctrl+K", nullptr, false},
        {"Hyper+K", nullptr, false},
        {"Ctrl+KK", nullptr, false},
        {"Ctrl+F0", nullptr, false},
        {"Ctrl+F36", nullptr, false},
        {"Ctrl+F05", nullptr, false},
        {"Ctrl+K+Alt", nullptr, false},
        {"Ctrl+Enter", nullptr, false},
        {"Ctrl+\xC3\xA9", nullptr, false},
    };
    for (const auto& c : cases) {
        const auto parsed = KeyCombination::parse(c.text);
        if (!c.printed) {
            // The message is built only when the expectation fails, that is when parsed holds a
            // value, so parsed->text() is valid there.
            EXPECT_FALSE(parsed) << c.text << " gave " << parsed->text();
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->text(), c.printed) << c.text;
        EXPECT_EQ(parsed->global(), c.global) << c.text;
        // Parsing the printed text must give back an equal combination, so the canonical form
        // always reads back as itself.
        EXPECT_EQ(KeyCombination::parse(parsed->text()), parsed) << c.text;
    }
}

TEST(KeyCombination, EveryNamedKeyReadsBackInAnyCase)
{
    // Each named key is lowered and parsed after an "alt+" prefix, so the check covers case
    // folding for every name the parser lists, and key must come back in its canonical spelling.
    for (const auto name : KeyCombination::namedKeys()) {
        std::string lower(name);
        for (auto& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const auto parsed = KeyCombination::parse("alt+" + lower);
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(parsed->key, name);
    }
}

TEST(ShortcutStore, AbsentIsTheDefaultEmptyIsNone)
{
    InMemoryUserDefaults defaults;
    ShortcutStore store(defaults);
    EXPECT_EQ(store.combination("contextAction"), "Super+Shift+L");
    EXPECT_EQ(store.combination("openLibrary"), "Super+Shift+O");

    // An empty string is stored, not removed, so shortcut gives no combination and combination
    // prints an empty text rather than the default.
    defaults.set("com.vendrix.Ostrel.shortcut.openLibrary", "");
    EXPECT_FALSE(store.shortcut("openLibrary"));
    EXPECT_EQ(store.combination("openLibrary"), "");

    defaults.set("com.vendrix.Ostrel.shortcut.contextAction", "alt+shift+r");
    EXPECT_EQ(store.combination("contextAction"), "Alt+Shift+R");
}

TEST(ShortcutStore, UnreadableStoredValueCountsAsAbsent)
{
    InMemoryUserDefaults defaults;
    ShortcutStore store(defaults);
    // A non-global combination, an unparsable text and a number are each treated as if the key
    // were absent, so the default comes back.
    for (const DefaultsValue& value : {DefaultsValue("Shift+K"), DefaultsValue("Ctrl+"), DefaultsValue(42)}) {
        defaults.set("com.vendrix.Ostrel.shortcut.contextAction", value);
        EXPECT_EQ(store.combination("contextAction"), "Super+Shift+L") << value.dump();
    }
}

TEST(ShortcutStore, SetCombinationStoresCanonicalTextAndRefusesWhatIsNotGlobal)
{
    InMemoryUserDefaults defaults;
    ShortcutStore store(defaults);
    EXPECT_TRUE(store.setCombination("openLibrary", "shift+ctrl+alt+k"));
    EXPECT_EQ(defaults.string("com.vendrix.Ostrel.shortcut.openLibrary"), "Ctrl+Alt+Shift+K");

    EXPECT_FALSE(store.setCombination("openLibrary", "shift+k"));
    EXPECT_FALSE(store.setCombination("openLibrary", "Ctrl+Shift"));
    // An unknown shortcut name is refused and leaves no key behind in defaults.
    EXPECT_FALSE(store.setCombination("somethingElse", "Ctrl+K"));
    EXPECT_EQ(store.combination("openLibrary"), "Ctrl+Alt+Shift+K");
    EXPECT_FALSE(defaults.object("com.vendrix.Ostrel.shortcut.somethingElse"));

    EXPECT_TRUE(store.setCombination("openLibrary", ""));
    EXPECT_EQ(store.combination("openLibrary"), "");
    store.reset("openLibrary");
    // reset removes the key, not just its value, which is why the default returns afterwards.
    EXPECT_FALSE(defaults.object("com.vendrix.Ostrel.shortcut.openLibrary"));
    EXPECT_EQ(store.combination("openLibrary"), "Super+Shift+O");
}

// Each road that sets a shortcut, given the combination the other one has
// (stored or by default, in any spelling): refused with the holder named,
// nothing written, nobody told.
TEST(ShortcutStore, NoRoadGivesAShortcutTheOtherOnesCombination)
{
    using Road = std::function<void(ShortcutStore&)>;
    struct Case {
        const char* name;
        std::function<void(ShortcutStore&)> before; // the other shortcut's combination
        Road road;
        const char* holder;
    };
    // setText turns a refused change into a Refused exception, so every road reports a clash the
    // same way as store() does, by throwing.
    const auto setText = [](const char* shortcut, const char* text) {
        return Road([=](ShortcutStore& store) {
            const ShortcutChange change = store.setCombination(shortcut, text);
            if (!change)
                throw ShortcutStore::Refused(change.outcome, "refused", change.holder);
        });
    };
    // none sets nothing beforehand, so both shortcuts keep their defaults.
    const auto none = [](ShortcutStore&) {};
    const Case cases[] = {
        {"the default, as text", none, setText("openLibrary", "Super+Shift+L"), "contextAction"},
        {"the default, spelled otherwise", none, setText("openLibrary", "shift+win+l"), "contextAction"},
        {"the other way round", none, setText("contextAction", "meta+shift+o"), "openLibrary"},
        {"a stored one", [](ShortcutStore& s) { s.setCombination("contextAction", "Ctrl+Alt+K"); },
         setText("openLibrary", "alt+ctrl+k"), "contextAction"},
        {"stored directly", none,
         [](ShortcutStore& s) { s.store("openLibrary", KeyCombination::parse("Super+Shift+L")); }, "contextAction"},
        {"back to the default the other one took",
         [](ShortcutStore& s) {
             // contextAction first moves off Super+Shift+L, so openLibrary may take it; resetting
             // contextAction then asks for a default that openLibrary now holds.
             s.setCombination("contextAction", "Ctrl+Alt+K");
             s.setCombination("openLibrary", "Super+Shift+L");
         },
         [](ShortcutStore& s) { s.reset("contextAction"); }, "openLibrary"},
    };
    for (const auto& c : cases) {
        InMemoryUserDefaults defaults;
        ShortcutStore store(defaults);
        // The two combinations are read after the setup and before the road, so the checks below
        // show that a refusal changed neither of them.
        c.before(store);
        const std::string context = store.combination("contextAction");
        const std::string library = store.combination("openLibrary");
        int heard = 0;
        auto subscription = store.observe([&](std::string_view) { ++heard; });
        try {
            c.road(store);
            // Reaching this line means the road stored the combination without throwing, which is
            // the failure this test looks for.
            ADD_FAILURE() << c.name << ": stored";
        } catch (const ShortcutStore::Refused& refused) {
            EXPECT_EQ(refused.outcome, ShortcutChange::Outcome::taken) << c.name;
            EXPECT_EQ(refused.holder, c.holder) << c.name;
        }
        EXPECT_EQ(store.combination("contextAction"), context) << c.name;
        EXPECT_EQ(store.combination("openLibrary"), library) << c.name;
        EXPECT_EQ(heard, 0) << c.name;
    }
}

TEST(ShortcutStore, ACombinationTheOtherLetGoIsFreeAndNoneIsNeverTaken)
{
    InMemoryUserDefaults defaults;
    ShortcutStore store(defaults);
    // A default ShortcutChange is what every success here compares equal to; in EachRefusalSaysWhy
    // a success is {Outcome::stored, ""}.
    EXPECT_EQ(store.setCombination("contextAction", "Ctrl+Alt+K"), ShortcutChange{});
    // Super+Shift+L is free once contextAction has left it, even though it is contextAction's
    // default.
    EXPECT_EQ(store.setCombination("openLibrary", "Super+Shift+L"), ShortcutChange{});
    EXPECT_EQ(store.setCombination("contextAction", ""), ShortcutChange{});
    // Both shortcuts can be none at the same time: none is never counted as held.
    EXPECT_EQ(store.setCombination("openLibrary", ""), ShortcutChange{});
    EXPECT_EQ(store.combination("contextAction"), "");
    EXPECT_EQ(store.combination("openLibrary"), "");
    // The shortcut's own combination again is no clash.
    EXPECT_EQ(store.setCombination("openLibrary", "Ctrl+Alt+O"), ShortcutChange{});
    // The same combination spelled another way, already stored on this shortcut, is accepted
    // again.
    EXPECT_EQ(store.setCombination("openLibrary", "alt+ctrl+o"), ShortcutChange{});
}

TEST(ShortcutStore, EachRefusalSaysWhy)
{
    using Outcome = ShortcutChange::Outcome;
    struct Case {
        const char* name;
        const char* text;
        ShortcutChange change;
    };
    const Case cases[] = {
        {"openLibrary", "Super+Shift+L", {Outcome::taken, "contextAction"}},
        {"openLibrary", "shift+k", {Outcome::notGlobal, ""}},
        {"openLibrary", "Ctrl+Shift", {Outcome::notACombination, ""}},
        {"openLibrary", "Ctrl+\xC3\xA9", {Outcome::notACombination, ""}},
        {"somethingElse", "Ctrl+K", {Outcome::notStored, ""}},
        {"openLibrary", "Ctrl+Alt+K", {Outcome::stored, ""}},
    };
    for (const auto& c : cases) {
        InMemoryUserDefaults defaults;
        ShortcutStore store(defaults);
        // Each case gets fresh defaults, so every shortcut starts from its default combination.
        EXPECT_EQ(store.setCombination(c.name, c.text), c.change) << c.name << " " << c.text;
    }
}

TEST(ShortcutStore, ObserversHearRealChangesOnly)
{
    InMemoryUserDefaults defaults;
    ShortcutStore store(defaults);
    std::vector<std::string> heard;
    auto subscription = store.observe([&](std::string_view name) { heard.emplace_back(name); });

    store.setCombination("contextAction", "Ctrl+Alt+L");
    store.setCombination("contextAction", "alt+ctrl+l"); // the same combination
    store.setCombination("contextAction", "Shift+L");    // refused
    store.setCombination("openLibrary", "Super+Shift+O"); // the default it already had
    store.setCombination("openLibrary", "");
    store.reset("openLibrary");
    // Heard in order: the first contextAction set changes the value; the same combination
    // respelled, the refused Shift+L and openLibrary's existing default are silent; then "" and
    // reset each change openLibrary, which makes three.
    EXPECT_EQ(heard, (std::vector<std::string>{"contextAction", "openLibrary", "openLibrary"}));

    // Resetting the subscription removes the observer, so the later reset adds nothing to heard.
    subscription.reset();
    store.reset("contextAction");
    EXPECT_EQ(heard.size(), 3u);
}

// FailingDefaults reads nothing back and throws on every write or removal, so every store attempt
// fails.
struct FailingDefaults final : UserDefaults {
    std::optional<DefaultsValue> object(std::string_view) const override { return std::nullopt; }
    void set(std::string_view, DefaultsValue) override { throw std::runtime_error("disk full"); }
    void remove(std::string_view) override { throw std::runtime_error("disk full"); }
    std::vector<std::string> keys() const override { return {}; }
};

TEST(ShortcutStore, FailedWriteIsReportedAndNobodyHearsAChange)
{
    test::LogCapture log;
    FailingDefaults defaults;
    ShortcutStore store(defaults);
    int heard = 0;
    auto subscription = store.observe([&](std::string_view) { ++heard; });
    // store lets the write error through, while setCombination catches it, logs it and returns
    // notStored; in neither case is an observer told.
    EXPECT_THROW(store.store("contextAction", KeyCombination::parse("Ctrl+Alt+L")), std::runtime_error);
    EXPECT_EQ(store.setCombination("contextAction", "Ctrl+Alt+L").outcome, ShortcutChange::Outcome::notStored);
    EXPECT_TRUE(log.contains("hotkeys: cannot store the contextAction shortcut: disk full"));
    EXPECT_EQ(heard, 0);
}

} // namespace
} // namespace ostrel
