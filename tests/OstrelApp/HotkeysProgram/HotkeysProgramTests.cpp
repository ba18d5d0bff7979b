// The program registers the global shortcuts at start, before consent:
// Super+Shift+O reveals the library root through the file manager, and a
// combination stored with ostrelctl is the one a restart grabs.
#include "Support/ChildProcess.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ostrel::test::Child;
using ostrel::test::eventually;
using ostrel::test::run;

// The file's text; "" while it does not exist yet.
std::string readFile(const std::filesystem::path& path)
{
    // The error_code form of exists does not throw, so a path that cannot be checked also reads as
    // "".
    std::error_code error;
    return std::filesystem::exists(path, error) ? ostrel::test::readFile(path) : std::string();
}

const std::string kBuild = OSTREL_BUILD_DIR;
const std::string kApp = kBuild + "/src/OstrelApp/Ostrel";
const std::string kFileManager = kBuild + "/tests/Fakes/FakeFileManager/fake-filemanager";
const std::string kCtl = kBuild + "/tools/ostrelctl/ostrelctl";

class HotkeysProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        fileManager.emplace(std::vector<std::string>{kFileManager, "--log", (dir / "fm.jsonl").string()},
                            (dir / "fm.out").string());
        // The fake file manager writes "ready" to fm.out once it runs; each test starts the
        // program only after that, so a reveal is not sent before anything can log it.
        ASSERT_TRUE(eventually([&] { return readFile(dir / "fm.out").find("ready") != std::string::npos; }, *fileManager))
            << "fake-filemanager did not start";
    }

    std::filesystem::path ostrelLog() const { return env.home() / ".local/state/ostrel/logs/ostrel.log"; }

    // Starts the program and waits until it has grabbed its shortcuts.
    void startApp()
    {
        // Only text added after this snapshot counts. On a restart in the same test, the log
        // already holds the earlier run's "hotkeys: registered" line, which must not end the wait
        // at once.
        const std::string before = readFile(ostrelLog());
        app.emplace(std::vector<std::string>{kApp}, (dir / "app.out").string());
        ASSERT_TRUE(eventually([&] {
            const std::string log = readFile(ostrelLog());
            // Searching from before.size() skips the earlier runs' lines.
            return log.size() > before.size() && log.find("hotkeys: registered", before.size()) != std::string::npos;
        }, *app)) << readFile(dir / "app.out");
    }
    void stopApp()
    {
        // An exit status of 0 after SIGTERM is the expected clean shutdown.
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait(), 0);
        // Emptying the optional lets a later startApp emplace a new child.
        app.reset();
    }

    // Each non-empty line of fm.jsonl is one call the fake received, parsed as JSON. The list is
    // empty while the log does not exist.
    std::vector<nlohmann::json> reveals() const
    {
        std::vector<nlohmann::json> lines;
        std::istringstream in(readFile(dir / "fm.jsonl"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty())
                lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    void press(const std::string& keys) { ASSERT_EQ(run("xdotool key " + keys).status, 0) << keys; }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    // Members are destroyed in reverse order, so app goes before fileManager.
    std::optional<Child> fileManager;
    std::optional<Child> app;
};

TEST_F(HotkeysProgram, TheDefaultRevealsTheLibraryRootBeforeConsent)
{
    startApp();
    press("super+shift+o");
    ASSERT_TRUE(eventually([&] { return reveals().size() == 1; }, *app));
    const auto line = reveals().front();
    EXPECT_EQ(line["method"], "ShowItems");
    EXPECT_EQ(line["uris"], nlohmann::json::array({"file://" + env.home().string() + "/Documents/Ostrel"}));
    stopApp();
}

TEST_F(HotkeysProgram, AStoredCombinationIsTheOneARestartGrabs)
{
    ASSERT_EQ(run(kCtl + " app shortcut set openLibrary ctrl+alt+k").status, 0);
    startApp();
    // startApp already waited for the registered line, so it can be checked at once. contextAction
    // keeps its default while openLibrary takes the stored combination.
    EXPECT_NE(readFile(ostrelLog()).find("hotkeys: registered contextAction=Super+Shift+L openLibrary=Ctrl+Alt+K"),
              std::string::npos);
    press("ctrl+alt+k");
    ASSERT_TRUE(eventually([&] { return reveals().size() == 1; }, *app));
    stopApp();

    ASSERT_EQ(run(kCtl + " app shortcut set openLibrary none").status, 0);
    startApp();
    // The first run logged openLibrary=Ctrl+Alt+K, so this text can only come from the restart.
    EXPECT_NE(readFile(ostrelLog()).find("openLibrary=none"), std::string::npos);
    stopApp();
}

} // namespace
