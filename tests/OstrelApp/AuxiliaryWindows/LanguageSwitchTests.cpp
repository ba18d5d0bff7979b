// The interface-language override and the relaunch: the decision table, the
// stored shapes, the argument list and the editors' Cancel.
#include "OstrelApp/LanguageSwitch.hpp"
#include "OstrelApp/Relauncher.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ostrel;

namespace {

// One row of the wouldChange table: a label shown on failure, the value stored under the override
// key (nullopt leaves the key absent), the chosen code and the expected answer.
struct Case {
    const char* name;
    std::optional<DefaultsValue> stored;
    const char* code;
    bool expected;
};

TEST(LanguageSwitch, WouldChangeTable)
{
    // Read row by row, an override counts only when it is an array whose first entry is a string;
    // an empty array, a non-string array or a bare string all count as none. So "system" is a
    // change only when a real override exists, and any other code is a change unless it equals the
    // first entry: {"ru","en"} with "ru" gives false because only "ru" is compared.
    const std::vector<Case> cases = {
        {"system, no override", std::nullopt, "system", false},
        {"system, override", DefaultsValue::array({"en"}), "system", true},
        {"other code, override", DefaultsValue::array({"ru"}), "de", true},
        {"en, no override", std::nullopt, "en", true},
        {"en, same", DefaultsValue::array({"en"}), "en", false},
        {"ru, en override", DefaultsValue::array({"en"}), "ru", true},
        {"ru, first entry counts", DefaultsValue::array({"ru", "en"}), "ru", false},
        {"empty array is none", DefaultsValue::array(), "system", false},
        {"empty array, en", DefaultsValue::array(), "en", true},
        {"non-string array is none", DefaultsValue::array({1, 2}), "system", false},
        {"non-string array, ru", DefaultsValue::array({1}), "ru", true},
        {"a string, not an array", DefaultsValue("en"), "en", true},
    };
    for (const auto& c : cases) {
        // A fresh store for each row, so no row's stored value leaks into the next.
        InMemoryUserDefaults defaults;
        if (c.stored)
            defaults.set(LanguageSwitch::overrideKey, *c.stored);
        // The row's name is streamed into the failure message, so a failure names the row that
        // broke.
        EXPECT_EQ(LanguageSwitch::wouldChange(defaults, c.code), c.expected) << c.name;
    }
}

TEST(LanguageSwitch, SetOverrideStoresOneEntryOrRemovesTheKey)
{
    InMemoryUserDefaults defaults;
    // A code is stored as a one-entry array, while "system" removes the key instead of storing an
    // empty array, so no key at all is left afterwards.
    LanguageSwitch::setOverride(defaults, "ru");
    EXPECT_EQ(defaults.object("AppleLanguages"), DefaultsValue::array({"ru"}));
    LanguageSwitch::setOverride(defaults, "system");
    EXPECT_FALSE(defaults.object("AppleLanguages").has_value());
    EXPECT_TRUE(defaults.keys().empty());
}

struct RelaunchLog {
    std::vector<std::string> log;
    bool startWorks = true;
    std::optional<bool> editorsAnswer; // unset: no guard

    Relauncher make()
    {
        Relauncher::Environment env;
        env.program = "/opt/ostrel/Ostrel";
        env.pid = 4242;
        // Logs the program and its arguments joined by spaces, then reports startWorks as the
        // start's success.
        env.startDetached = [this](const std::string& program, const std::vector<std::string>& args) {
            std::string line = "start " + program;
            for (const auto& a : args)
                line += " " + a;
            log.push_back(line);
            return startWorks;
        };
        env.quit = [this] { log.push_back("quit"); };
        // guardEditors is set only when editorsAnswer has a value; otherwise the Relauncher has no
        // guard and goes straight to start and quit.
        if (editorsAnswer) {
            // Answers at once, so the relaunch goes on or stops before the caller returns.
            env.guardEditors = [this](std::function<void(bool)> done) {
                log.push_back("ask editors");
                done(*editorsAnswer);
            };
        }
        return Relauncher(std::move(env));
    }
};

TEST(Relauncher, ArgumentListWaitsForThisProcess)
{
    // The new process gets --wait-for-pid with this process's pid; relaunch then starts it and
    // quits the current one.
    EXPECT_EQ(Relauncher::arguments(4242), (std::vector<std::string>{"--wait-for-pid", "4242"}));
    RelaunchLog r;
    r.make().relaunch();
    EXPECT_EQ(r.log, (std::vector<std::string>{"start /opt/ostrel/Ostrel --wait-for-pid 4242", "quit"}));
}

TEST(Relauncher, AFailedStartStillQuits)
{
    RelaunchLog r;
    r.startWorks = false;
    std::optional<bool> result;
    // Even when startDetached reports failure the program still quits, and the completion receives
    // true.
    r.make().relaunch(nullptr, [&](bool ok) { result = ok; });
    EXPECT_EQ(r.log.back(), "quit");
    EXPECT_EQ(result, true);
}

TEST(LanguageSwitch, ApplyWritesAfterTheEditorsAgreeThenRelaunches)
{
    InMemoryUserDefaults defaults;
    RelaunchLog r;
    r.editorsAnswer = true;
    Relauncher relauncher = r.make();
    // With the guard agreeing, the override is written and the log shows the question before start
    // and quit.
    LanguageSwitch::apply(defaults, "en", relauncher);
    EXPECT_EQ(defaults.object("AppleLanguages"), DefaultsValue::array({"en"}));
    EXPECT_EQ(r.log, (std::vector<std::string>{"ask editors", "start /opt/ostrel/Ostrel --wait-for-pid 4242", "quit"}));
}

TEST(LanguageSwitch, CancelAtADirtyEditorKeepsTheOverrideAndRelaunchesNothing)
{
    InMemoryUserDefaults defaults;
    defaults.set("AppleLanguages", DefaultsValue::array({"ru"}));
    RelaunchLog r;
    r.editorsAnswer = false;
    Relauncher relauncher = r.make();
    // The editors refuse: the earlier {"ru"} override stays instead of being removed for "system",
    // and neither start nor quit is logged.
    LanguageSwitch::apply(defaults, "system", relauncher);
    EXPECT_EQ(defaults.object("AppleLanguages"), DefaultsValue::array({"ru"}));
    EXPECT_EQ(r.log, (std::vector<std::string>{"ask editors"}));
}

// Defaults whose writes throw and whose reads find nothing, so setOverride always fails.
struct FailingDefaults : UserDefaults {
    std::optional<DefaultsValue> object(std::string_view) const override { return std::nullopt; }
    void set(std::string_view, DefaultsValue) override { throw std::runtime_error("disk full"); }
    void remove(std::string_view) override { throw std::runtime_error("disk full"); }
    std::vector<std::string> keys() const override { return {}; }
};

TEST(LanguageSwitch, AnUnwritableOverrideRelaunchesNothing)
{
    FailingDefaults defaults;
    RelaunchLog r;
    Relauncher relauncher = r.make();
    // No guard is installed here, so the empty log shows that the failed write stopped the
    // relaunch before start and quit; apply must also return without the exception escaping.
    LanguageSwitch::apply(defaults, "en", relauncher);
    EXPECT_TRUE(r.log.empty());
}

} // namespace
