/*
 * Process-level tests of ostrelctl's app commands and of the app binary's screenshot mode. Each
 * test runs a built program with a private environment, an English messages locale and a small
 * string table in a scratch folder. The checks cover stdout, the exit status, or the JSON that
 * status() parses, and usage errors are expected to exit with 2.
 */
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

using namespace ostrel;

namespace {

nlohmann::json status(const std::string& arguments)
{
    const auto run = test::runOstrelctl("app status " + arguments);
    EXPECT_EQ(run.status, 0) << arguments;
    // A failed run yields an empty JSON value instead of a parse, so the field checks fail rather
    // than an exception ending the test.
    return run.status == 0 ? nlohmann::json::parse(run.out) : nlohmann::json();
}

class AppCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setMessagesLocale("en_US.UTF-8");
        // The table holds only three keys: an override of menu.status.recording, a positional
        // format, and a format that mixes %s, %n, %d and %%.
        std::ofstream(dir / "t.json") << R"({"menu.status.recording": "R %lld:%02lld %@", "k1": "%2$@ %1$lld", "k2": "%s %n %d%%"})";
    }
    std::string table() const { return "--strings '" + (dir / "t.json").string() + "'"; }

    test::TempEnvironment env;
    test::TempDir dir;
};

TEST_F(AppCommands, StatusOfARecording)
{
    const auto out = status("--status recording:125.9:call --active-model 'GigaAM v3' " + table());
    // 125.9 seconds show as 2:05: the fraction is dropped, and 125 seconds are 2 minutes and 5
    // seconds.
    EXPECT_EQ(out["text"], "R 2:05 call");
    EXPECT_EQ(out["accessibility"], "R 2:05 call, GigaAM v3");
    EXPECT_EQ(out["dot"]["color"], "#ff9f0a");
    EXPECT_EQ(out["dot"]["opacity"], 1.0);
    EXPECT_TRUE(out["dot"]["pulse"].is_null());
}

TEST_F(AppCommands, DotsAndPulse)
{
    const auto windDown = status("--status windDown");
    EXPECT_EQ(windDown["dot"]["color"], "#ff9f0a");
    EXPECT_EQ(windDown["dot"]["opacity"], 0.55);
    EXPECT_EQ(windDown["tooltip"], "Ostrel - Call ended - recording paused\nLanguage: Russian");

    const auto pulsing = status("--status transcribing:0/1:0:x --at 0.75");
    // With --at equal to the pulse's half value of 0.75, opacityAt is the pulse's minimum of 0.15.
    EXPECT_EQ(pulsing["opacityAt"], 0.15);
    EXPECT_EQ(pulsing["dot"]["pulse"], (nlohmann::json{{"min", 0.15}, {"half", 0.75}}));
    const auto reduced = status("--status transcribing:0/1:0:x --at 0.75 --reduce-motion");
    EXPECT_TRUE(reduced["dot"]["pulse"].is_null());
    // Reduced motion drops the pulse and holds the dot at full opacity.
    EXPECT_EQ(reduced["opacityAt"], 1.0);

    const auto idle = status("--language en");
    EXPECT_EQ(idle["dot"]["visible"], false);
    EXPECT_EQ(idle["opacityAt"], 0);
    EXPECT_EQ(idle["text"], "Ready");
    EXPECT_EQ(idle["tooltip"], "Ostrel - Ready\nLanguage: English");
    EXPECT_EQ(status("--locale ru --status queued:5")["text"], "5 задач в очереди");
}

TEST_F(AppCommands, WrongStatusAndFlagsAreUsageErrors)
{
    for (const char* args : {"--status bogus", "--status queued:x", "--at -1", "--locale de", "--prompt maybe",
                             "--strings /nonexistent.json"})
        EXPECT_EQ(test::runOstrelctl(std::string("app status ") + args).status, 2) << args;
}

TEST_F(AppCommands, StringFormats)
{
    // %2$@ takes the second argument, s:call, and %1$lld takes the first, i:2.
    EXPECT_EQ(test::runOstrelctl("app string k1 " + table() + " i:2 s:call").out, "call 2\n");
    // Only %d takes i:7 and %% becomes %, while %s and %n come out as written.
    EXPECT_EQ(test::runOstrelctl("app string k2 " + table() + " i:7").out, "%s %n 7%\n");
    EXPECT_EQ(test::runOstrelctl("app string no.such.key").out, "no.such.key\n");
    EXPECT_EQ(test::runOstrelctl("app string menu.quit").out, "Quit Ostrel\n");
    EXPECT_EQ(test::runOstrelctl("app string k1 i:x").status, 2);
    const struct {
        int count;
        const char* text;
    } rows[] = {{1, "1 задача в очереди"}, {2, "2 задачи в очереди"}, {5, "5 задач в очереди"},
                {11, "11 задач в очереди"}, {21, "21 задача в очереди"}};
    for (const auto& row : rows)
        EXPECT_EQ(test::runOstrelctl("app string menu.status.queued --locale ru i:" + std::to_string(row.count)).out,
                  std::string(row.text) + "\n");
}

TEST_F(AppCommands, LanguageAsTheAppChoosesIt)
{
    env.set("LANG", "ru_RU.UTF-8");
    EXPECT_EQ(test::runOstrelctl("app string menu.quit").out, "Завершить Ostrel\n");
    // The defaults' language list comes first.
    std::filesystem::create_directories(env.root() / "home" / ".config" / "ostrel");
    // The defaults file in the test home lists en-US, and the next run expects that list to
    // outrank LANG=ru.
    std::ofstream(env.root() / "home" / ".config" / "ostrel" / "com.vendrix.Ostrel.json") << R"({"AppleLanguages": ["en-US"]})";
    EXPECT_EQ(test::runOstrelctl("app string menu.quit").out, "Quit Ostrel\n");
    EXPECT_EQ(test::runOstrelctl("app string menu.quit --locale en").out, "Quit Ostrel\n");
}

TEST_F(AppCommands, MissingStrings)
{
    const auto bundled = test::runOstrelctl("app strings --missing");
    EXPECT_EQ(bundled.status, 0);
    EXPECT_EQ(bundled.out, "");
    const auto partial = test::runOstrelctl("app strings --missing " + table());
    // The fixture's table lacks menu.quit, so it is reported for both en and ru and the command
    // exits 1; the bundled strings report nothing and exit 0.
    EXPECT_EQ(partial.status, 1);
    EXPECT_NE(partial.out.find("en menu.quit\n"), std::string::npos);
    EXPECT_NE(partial.out.find("ru menu.quit\n"), std::string::npos);
}

struct ProgramRun {
    int status = -1;
    std::string out;
};

ProgramRun ostrel(const std::string& arguments)
{
    // DISPLAY is unset, so the screenshot must render without a display; stderr is discarded.
    const std::string command = std::string("env -u DISPLAY '") + OSTREL_BUILD_DIR + "/src/OstrelApp/Ostrel' " + arguments + " 2>/dev/null";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (const size_t n = fread(buffer, 1, sizeof buffer, pipe))
        run.out.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

TEST_F(AppCommands, ScreenshotOfTheTrayIcon)
{
    const auto list = ostrel("--screenshot list");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("tray-icon"), std::string::npos);
    // An unknown view, size 30 and an unknown status are each refused with 2, while sizes 22 and
    // 44 succeed below.
    EXPECT_EQ(ostrel("--screenshot no-such-view --out '" + (dir / "x.png").string() + "'").status, 2);
    EXPECT_EQ(ostrel("--screenshot tray-icon --size 30 --out '" + (dir / "x.png").string() + "'").status, 2);
    EXPECT_EQ(ostrel("--screenshot tray-icon --status nope --out '" + (dir / "x.png").string() + "'").status, 2);
    for (const char* size : {"22", "44"}) {
        const auto png = (dir / (std::string(size) + ".png")).string();
        const auto run = ostrel(std::string("--screenshot tray-icon --size ") + size + " --status preRoll --at 0.5 --out '" + png + "'");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string(size) + "x" + size + "\n");
        std::ifstream file(png, std::ios::binary);
        char magic[4] = {};
        file.read(magic, 4);
        // The PNG signature opens with one non-ASCII byte followed by the letters PNG, so only
        // bytes 1 to 3 are compared.
        EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    }
}

} // namespace
