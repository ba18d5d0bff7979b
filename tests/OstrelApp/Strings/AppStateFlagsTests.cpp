/*
 * Checks AppStateFlags::take, which removes the app-state flags it knows from an argument list and
 * leaves every other argument in place and order, and makeStrings, which builds the string tables
 * from those flags. Flags accept a separate value or the --name=value form, and switches take
 * none. Bad values throw AppStateFlags::Error from take, while a bad strings file throws only when
 * makeStrings reads it.
 */
#include "OstrelApp/AppStateFlags.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace ostrel;

namespace {

TEST(AppStateFlags, TakesEveryFlagAndLeavesTheRestInOrder)
{
    std::vector<std::string> args = {"--size",        "44",       "--status", "recording:1:call", "--prompt=recordCall",
                                     "--language",    "auto",     "--active-model", "GigaAM v3", "--missing-model",
                                     "gigaam",        "--update", "1.2",      "--library", "/l", "--models", "/m",
                                     "--reduce-motion", "--reduce-transparency", "--dark", "--at", "0.75", "--locale", "ru", "i:2",
                                     "--strings",     "t.json"};
    const auto flags = AppStateFlags::take(args);
    // --size 44 and the positional i:2 are not app-state flags, so they remain, in their original
    // order.
    EXPECT_EQ(args, (std::vector<std::string>{"--size", "44", "i:2"}));
    EXPECT_EQ(flags.status, "recording:1:call");
    EXPECT_EQ(flags.prompt, "recordCall");
    EXPECT_EQ(flags.language, "auto");
    EXPECT_EQ(flags.activeModel, "GigaAM v3");
    EXPECT_EQ(flags.missingModel, "gigaam");
    EXPECT_EQ(flags.update, "1.2");
    EXPECT_EQ(flags.library, "/l");
    EXPECT_EQ(flags.models, "/m");
    EXPECT_TRUE(flags.reduceMotion);
    EXPECT_TRUE(flags.reduceTransparency);
    EXPECT_TRUE(flags.dark);
    EXPECT_DOUBLE_EQ(flags.at, 0.75);
    EXPECT_EQ(flags.locale, "ru");
    EXPECT_EQ(flags.strings, "t.json");

    std::vector<std::string> none = {"s:x"};
    const auto defaults = AppStateFlags::take(none);
    // Absent flags leave optional values empty, switches false and at at zero, and the list
    // untouched.
    EXPECT_FALSE(defaults.status);
    EXPECT_FALSE(defaults.reduceMotion);
    EXPECT_FALSE(defaults.reduceTransparency);
    EXPECT_EQ(defaults.at, 0);
    EXPECT_EQ(none, std::vector<std::string>{"s:x"});
}

TEST(AppStateFlags, AppearanceSpellsOutDark)
{
    const std::pair<std::vector<std::string>, bool> rows[] = {
        {{"--appearance", "dark"}, true}, {{"--appearance=light"}, false}, {{}, false}, {{"--dark"}, true},
    };
    // take edits its argument, so each row is taken by copy and must be empty afterwards;
    // --appearance accepts dark or light, and --dark alone means dark.
    for (auto [row, dark] : rows) {
        const auto flags = AppStateFlags::take(row);
        EXPECT_EQ(flags.dark, dark);
        EXPECT_TRUE(row.empty());
    }
}

TEST(AppStateFlags, WrongValuesAreErrors)
{
    const std::vector<std::vector<std::string>> rows = {
        {"--at", "x"}, {"--at", "-1"}, {"--at", "nan"}, {"--at", "1s"}, {"--locale", "de"}, {"--status"},
        {"--appearance", "sepia"},
    };
    // at must be a plain non-negative number, locale a supported language (de is refused), and a
    // flag that needs a value fails when it comes last.
    for (auto row : rows)
        EXPECT_THROW(AppStateFlags::take(row), AppStateFlags::Error) << row[0];
}

TEST(AppStateFlags, StringsFileReplacesTheTableAndLocaleChoosesTheLanguage)
{
    test::TempDir dir;
    {
        std::ofstream(dir / "t.json") << R"({"menu.quit": "Q"})";
        std::ofstream(dir / "bad.json") << "[1, 2";
    }
    std::vector<std::string> args = {"--strings", (dir / "t.json").string(), "--locale", "ru"};
    // The locale flag wins over the preferred list en; keys absent from the replacement file read
    // as the key itself, not the bundled text.
    const auto strings = AppStateFlags::take(args).makeStrings(nullptr, {"en"});
    EXPECT_EQ(strings.language(), "ru");
    EXPECT_EQ(strings.text("menu.quit"), "Q");
    EXPECT_EQ(strings.text("menu.prompt.yes"), "menu.prompt.yes");

    std::vector<std::string> plain;
    // Without flags the preferred list picks the language, and the bundled Russian table answers.
    EXPECT_EQ(AppStateFlags::take(plain).makeStrings(nullptr, {"ru-RU"}).text("menu.prompt.yes"), "Да");

    for (const char* file : {"bad.json", "missing.json"}) {
        std::vector<std::string> bad = {"--strings", (dir / file).string()};
        const auto flags = AppStateFlags::take(bad);
        EXPECT_THROW(flags.makeStrings(nullptr, {}), AppStateFlags::Error) << file;
    }
}

} // namespace
