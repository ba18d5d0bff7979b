// Ostrel as a process on Xvfb. Drops: fake-drag-source speaks XDND to the
// status window, whether the program made it at start (no tray host) or at
// the icon's activation (fake-tray-host); an audio file ends as a dropped
// session, a text file is refused at once. Main menu: xdotool types Ctrl+,
// (settings), Ctrl+W (closes the focused window) and Ctrl+Q (the orderly quit).
#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ostrel::test::Child;
using ostrel::test::eventually;
using ostrel::test::readFile;
using ostrel::test::run;
using ostrel::test::desktop::shownWindows;

const std::string kApp = ostrel::test::desktop::app;
const std::string kHost = ostrel::test::desktop::trayHost;
const std::string kDragSource = std::string(OSTREL_BUILD_DIR) + "/tests/Fakes/FakeDragSource/fake-drag-source";

// The one shown window whose name matches, or an empty id.
std::string onlyWindow(const std::string& pattern)
{
    const auto ids = shownWindows(pattern);
    return ids.size() == 1 ? ids.front() : std::string();
}

bool running(Child& app) { return !app.wait(0ms).has_value(); }

// Gives the X window the keyboard focus, then types the keys (xdotool's names).
int typeInto(const std::string& window, const std::string& keys)
{
    return run("xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys).status;
}

class WindowsProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setMessagesLocale("en_US.UTF-8");
        env.set("LANGUAGE", "en");
        ostrel::test::desktop::skipOnboarding();
    }
    void TearDown() override
    {
        if (app && running(*app)) {
            app->signal(SIGTERM);
            app->wait(10s);
        }
        if (stub)
            ostrel::test::stopStubService(env);
    }

    void startHost()
    {
        host.emplace(std::vector<std::string>{kHost, "serve"}, (dir / "host.out").string());
        ASSERT_TRUE(eventually([&] { return readFile(dir / "host.out").find("ready") != std::string::npos; }));
    }
    void startApp() { app.emplace(std::vector<std::string>{kApp}, (dir / "app.out").string()); }
    // With a host: once the item is registered.
    void waitForItem()
    {
        ASSERT_TRUE(eventually([] { return run(kHost + " dump").status == 0; })) << readFile(dir / "app.out");
    }
    std::string log() const
    {
        const auto file = env.home() / ".local/state/ostrel/logs/ostrel.log";
        return fs::exists(file) ? readFile(file) : std::string();
    }

    // The library's session folders.
    std::vector<fs::path> sessions() const
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::directory_iterator it(env.home() / "Documents/Ostrel", error), end; !error && it != end;
             it.increment(error))
            if (it->is_directory())
                found.push_back(it->path());
        return found;
    }

    // Drops the files onto the window: the source's verdict line.
    std::string drop(const std::string& window, const std::vector<fs::path>& files)
    {
        std::string command = kDragSource + " " + window;
        for (const auto& file : files)
            command += " '" + file.string() + "'";
        return run(command).out;
    }

    // An audio file and a text document dropped together: only the audio is
    // imported, into a dropped session of the library.
    void expectDropImports(const std::string& window)
    {
        stub = true;
        const fs::path audio = dir / "Team Call.wav";
        ostrel::test::writeWavS16(audio, 16000, {std::vector<int16_t>(16000, 1000)});
        const fs::path notes = dir / "notes.txt";
        ostrel::test::writeFile(notes, "not media");

        EXPECT_EQ(drop(window, {notes, audio}), "dropped\n") << readFile(dir / "app.out");
        ASSERT_TRUE(eventually([&] {
            const auto made = sessions();
            return made.size() == 1 && fs::exists(made[0] / "meta.json");
        })) << "no session; log:\n" << log();
        const fs::path session = sessions().front();
        EXPECT_TRUE(fs::is_regular_file(session / "source.wav"));
        const auto meta = nlohmann::json::parse(readFile(session / "meta.json"));
        EXPECT_EQ(meta["kind"], "dropped");
        EXPECT_EQ(meta["source"]["original_filename"], "Team Call.wav");

        EXPECT_EQ(drop(window, {notes}), "refused\n") << "a text document is refused at entry";
        EXPECT_EQ(sessions().size(), 1u);
    }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    std::optional<Child> host;
    std::optional<Child> app;
    bool stub = false;
};

TEST_F(WindowsProgram, WithoutATrayHostTheStatusWindowMadeAtStartTakesDrops)
{
    ostrel::test::useStubService(env);
    ostrel::test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null}})");
    startApp();
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = onlyWindow("^Ostrel$")).empty(); })) << readFile(dir / "app.out");
    expectDropImports(window);
}

TEST_F(WindowsProgram, WithATrayHostTheStatusWindowMadeByActivateTakesDrops)
{
    ostrel::test::useStubService(env);
    ostrel::test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null}})");
    startHost();
    startApp();
    waitForItem();
    EXPECT_TRUE(shownWindows("^Ostrel$").empty()) << "the icon is enough until it is activated";
    ASSERT_EQ(run(kHost + " activate").status, 0);
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = onlyWindow("^Ostrel$")).empty(); })) << readFile(dir / "app.out");
    expectDropImports(window);
}

TEST_F(WindowsProgram, CtrlCommaOpensSettingsCtrlWClosesTheFocusedWindowCtrlQQuits)
{
    startApp();
    std::string status;
    ASSERT_TRUE(eventually([&] { return !(status = onlyWindow("^Ostrel$")).empty(); })) << readFile(dir / "app.out");

    ASSERT_EQ(typeInto(status, "ctrl+comma"), 0);
    std::string settings;
    ASSERT_TRUE(eventually([&] { return !(settings = onlyWindow("^Settings$")).empty(); })) << "Ctrl+, opens settings";
    ASSERT_EQ(typeInto(settings, "ctrl+w"), 0);
    EXPECT_TRUE(eventually([] { return shownWindows("^Settings$").empty(); })) << "Ctrl+W closes settings";
    EXPECT_FALSE(shownWindows("^Ostrel$").empty()) << "only the focused window closes";

    // Settings again: it comes back.
    ASSERT_EQ(typeInto(status, "ctrl+comma"), 0);
    ASSERT_TRUE(eventually([&] { return !(settings = onlyWindow("^Settings$")).empty(); }));
    ASSERT_EQ(typeInto(settings, "ctrl+w"), 0);
    EXPECT_TRUE(eventually([] { return shownWindows("^Settings$").empty(); }));

    ASSERT_EQ(typeInto(status, "ctrl+w"), 0);
    EXPECT_TRUE(eventually([] { return shownWindows("^Ostrel$").empty(); })) << "Ctrl+W closes the status window";
    EXPECT_TRUE(running(*app)) << "closing a window quits nothing";

    // A second launch brings the status window back; Ctrl+Q there is the quit.
    Child second(std::vector<std::string>{kApp}, (dir / "second.out").string());
    EXPECT_EQ(second.wait(10s), 0);
    ASSERT_TRUE(eventually([&] { return !(status = onlyWindow("^Ostrel$")).empty(); }));
    ASSERT_EQ(typeInto(status, "ctrl+q"), 0);
    EXPECT_EQ(app->wait(15s), 0) << readFile(dir / "app.out");
}

// Without a display Qt would abort with a core dump; the program says why in
// one line and exits 2, and its screenshots still work.
TEST(ProgramWithoutDisplay, SaysSoInOneLineAndExitsTwo)
{
    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    const std::string bare = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    // In a subshell: run() sends the command's own stderr to /dev/null.
    for (const std::string& command : {"(" + bare + kApp + " --help 2>&1)", "(" + bare + kApp + " 2>&1)",
                                       "(" + bare + "DISPLAY=:4321 " + kApp + " 2>&1)"}) {
        SCOPED_TRACE(command);
        const auto started = run(command);
        EXPECT_EQ(started.status, 2);
        EXPECT_EQ(std::count(started.out.begin(), started.out.end(), '\n'), 1) << started.out;
        EXPECT_NE(started.out.find("no display"), std::string::npos) << started.out;
        EXPECT_NE(started.out.find("--screenshot"), std::string::npos) << started.out;
    }
    const auto shot = run(bare + kApp + " --screenshot status-window --out '" + (dir / "s.png").string() + "'");
    EXPECT_EQ(shot.status, 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "s.png"));
}

} // namespace
