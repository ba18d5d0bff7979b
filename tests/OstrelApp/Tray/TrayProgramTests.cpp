#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using ostrel::test::Child;
using ostrel::test::CommandRun;
using ostrel::test::eventually;
using ostrel::test::readFile;
using ostrel::test::run;

const std::string kBuild = OSTREL_BUILD_DIR;
const std::string kApp = kBuild + "/src/OstrelApp/Ostrel";
const std::string kHost = kBuild + "/tests/Fakes/FakeTrayHost/fake-tray-host";
const std::string kCtl = kBuild + "/tools/ostrelctl/ostrelctl";

// Whether a window named exactly "Ostrel" is shown on the display.
bool statusWindowVisible()
{
    FILE* pipe = popen("xdotool search --onlyvisible --name '^Ostrel$' 2>/dev/null", "r");
    if (!pipe)
        return false;
    char buffer[256];
    const bool found = fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    return found;
}

class TrayProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setMessagesLocale("en_US.UTF-8");
        host.emplace(std::vector<std::string>{kHost, "serve"}, (dir / "host.out").string());
        ASSERT_TRUE(eventually([&] { return readFile(dir / "host.out").find("ready") != std::string::npos; }, *host))
            << "fake-tray-host did not start";
    }

    // Starts the program and waits until its item is registered; the dump.
    nlohmann::json startApp()
    {
        app.emplace(std::vector<std::string>{kApp}, (dir / "app.out").string());
        CommandRun dump;
        eventually(
            [&] {
                dump = run(kHost + " dump");
                return dump.status == 0;
            },
            *app);
        EXPECT_EQ(dump.status, 0) << "the program registered no item";
        return dump.status == 0 ? nlohmann::json::parse(dump.out) : nlohmann::json();
    }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    std::optional<Child> host;
    std::optional<Child> app;
};

TEST_F(TrayProgram, DumpWithoutAnItemFails) { EXPECT_EQ(run(kHost + " dump").status, 1); }

TEST_F(TrayProgram, RegistersTheItemWithTooltipIconsAndQuit)
{
    const auto dump = startApp();
    ASSERT_FALSE(dump.is_null());
    const std::string title = dump["tooltip"]["title"];
    EXPECT_EQ(title.rfind("Ostrel - Ready\nLanguage: Russian", 0), 0u) << title;
    ASSERT_FALSE(dump["icons"].empty());
    bool has44 = false;
    for (const auto& icon : dump["icons"])
        has44 |= icon["width"] == 44 && icon["height"] == 44;
    EXPECT_TRUE(has44) << dump["icons"].dump();
    EXPECT_EQ(dump["menu"].back()["label"], "Quit Ostrel");
    EXPECT_EQ(dump["menu"].back()["enabled"], true);

    EXPECT_EQ(run(kHost + " click 'Quit Ostrel'").status, 0);
    EXPECT_EQ(app->wait(), 0);
}

TEST_F(TrayProgram, TheHostsMenuLayoutEqualsTheModel)
{
    env.set("LANGUAGE", "en");
    const auto dump = startApp();
    ASSERT_FALSE(dump.is_null());
    const auto model = run(kCtl + " app menu --language ru --locale en");
    ASSERT_EQ(model.status, 0);
    const auto items = nlohmann::json::parse(model.out)["items"];
    // Labels with separators, enabled and checks, top level and submenus.
    std::function<void(const nlohmann::json&, const nlohmann::json&, const std::string&)> expectSame;
    expectSame = [&](const nlohmann::json& shown, const nlohmann::json& built, const std::string& where) {
        ASSERT_EQ(shown.size(), built.size()) << where << "\n" << shown.dump() << "\n" << built.dump();
        for (size_t i = 0; i < built.size(); ++i) {
            const std::string at = where + "/" + std::to_string(i);
            if (built[i]["kind"] == "separator") {
                EXPECT_EQ(shown[i]["type"], "separator") << at;
                continue;
            }
            EXPECT_EQ(shown[i]["label"], built[i]["title"]) << at;
            EXPECT_EQ(shown[i]["enabled"], built[i]["enabled"]) << at;
            EXPECT_EQ(shown[i]["checked"], built[i]["checked"]) << at;
            if (shown[i].contains("children") && !built[i]["children"].empty())
                expectSame(shown[i]["children"], built[i]["children"], at);
        }
    };
    expectSame(dump["menu"], items, "menu");
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
}

TEST_F(TrayProgram, ALeftClickShowsTheStatusWindow)
{
    // The host's dump asks the program's main thread, which chose between
    // the icon and the window before it put the item up: a window it showed
    // is on the display by now.
    ASSERT_FALSE(startApp().is_null());
    EXPECT_FALSE(statusWindowVisible()) << "the icon is enough while a host shows it";
    EXPECT_EQ(run(kHost + " activate").status, 0);
    EXPECT_TRUE(eventually(statusWindowVisible, *app));
    // The main thread that showed the window answers once more: a quit the
    // click had asked for would have ended it.
    EXPECT_EQ(run(kHost + " dump").status, 0) << "a click must not end the program";
    EXPECT_TRUE(app->running()) << "a click must not end the program";
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
}

TEST_F(TrayProgram, TheTooltipFollowsTheStatusModel)
{
    // The tooltip of the running program is the model's for its state and
    // the default settings' model (Whisper).
    const auto dump = startApp();
    ASSERT_FALSE(dump.is_null());
    const auto status = run(kCtl + " app status --locale en --active-model \"Whisper Tarvik Turbo v3\"");
    ASSERT_EQ(status.status, 0);
    EXPECT_EQ(dump["tooltip"]["title"], nlohmann::json::parse(status.out)["tooltip"]);
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
}

TEST_F(TrayProgram, EachTerminationSignalExitsWithStatusZero)
{
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_FALSE(startApp().is_null()) << number;
        app->signal(number);
        EXPECT_EQ(app->wait(), 0) << "signal " << number;
        // The next run registers afresh once this one's item is gone.
        ASSERT_TRUE(eventually([] { return run(kHost + " dump").status == 1; }, *host)) << number;
    }
}

TEST_F(TrayProgram, ClickOnAMissingLabelFails)
{
    ASSERT_FALSE(startApp().is_null());
    EXPECT_EQ(run(kHost + " click 'No Such Item'").status, 1);
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
}

// Two interrupted sessions resumed at launch by the stub service, which
// holds each job until it is cancelled: "Cancel Transcription" in the menu
// ends the first (the stub records the cancel, as the service does), and the
// pass sends nothing more and records the second cancelled too. The next
// launch sends neither: only a session that became pending after the cancel.
TEST_F(TrayProgram, CancelDuringTheLaunchsResumptionEndsEverySession)
{
    namespace fs = std::filesystem;
    using Status = ostrel::SessionMeta::Transcript::Status;
    env.set("LANGUAGE", "en");
    ostrel::test::useStubService(env);
    ostrel::test::writeFile(env.root() / "script.json",
                            R"({"transcribeRecorded": {"reply": null, "delayMs": 600000, "recordsCancel": true}})");
    ostrel::test::desktop::skipOnboarding();
    const fs::path library = env.home() / "Documents/Ostrel";
    std::vector<fs::path> folders;
    for (const char* name : {"05.03.2024-14.30-call", "05.03.2024-15.30-call"}) {
        folders.push_back(library / name);
        fs::create_directories(folders.back());
        ostrel::SessionMetaFile::write(folders.back(), ostrel::test::pendingMeta());
        ostrel::test::writeFile(folders.back() / "source.m4a", "audio");
    }
    const fs::path jobLog = env.root() / "stub-jobs.log";
    // The sessions the stub began, in order.
    const auto jobs = [&] {
        std::vector<fs::path> started;
        std::istringstream lines(fs::exists(jobLog) ? readFile(jobLog) : std::string());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("transcribeRecorded ", 0) == 0)
                started.emplace_back(line.substr(std::string("transcribeRecorded ").size()));
        return started;
    };
    const auto log = [&] { return ostrel::test::desktop::programLog(env.home()); };

    ASSERT_FALSE(startApp().is_null());
    ASSERT_TRUE(eventually([&] { return jobs().size() == 1; }, *app)) << "no session resumed; log:\n" << log();
    const fs::path first = jobs().front();
    const fs::path second = first == folders[0] ? folders[1] : folders[0];
    ASSERT_TRUE(eventually([&] { return run(kHost + " click 'Cancel Transcription'").status == 0; }, *app))
        << "no Cancel Transcription in the menu";
    // Either the second session is recorded cancelled, or (wrongly) it goes out.
    const auto cancelled = [](const fs::path& folder) {
        const auto transcript = ostrel::SessionMetaFile::read(folder).transcript;
        return transcript.status == Status::failed
               && transcript.error == std::optional<std::string>("transcription.cancelled");
    };
    ASSERT_TRUE(eventually([&] { return cancelled(second) || jobs().size() > 1; }, *app)) << "log:\n" << log();
    EXPECT_EQ(jobs(), std::vector<fs::path>{first}) << "a session was sent after the cancel";
    EXPECT_TRUE(eventually([&] { return cancelled(first); }, *app)) << "log:\n" << log();
    app->signal(SIGTERM);
    ASSERT_EQ(app->wait(), 0);
    ASSERT_TRUE(eventually([] { return run(kHost + " dump").status == 1; }, *host));

    // The next launch, with a stub of its own that answers at once.
    ostrel::test::stopStubService(env);
    env.set("OSTREL_SERVICE_SOCKET", (env.root() / "service-next.sock").string());
    ostrel::test::writeFile(env.root() / "script.json", R"({"transcribeRecorded": {"reply": null}})");
    const fs::path later = library / "05.03.2024-16.30-call";
    fs::create_directories(later);
    ostrel::SessionMetaFile::write(later, ostrel::test::pendingMeta());
    ostrel::test::writeFile(later / "source.m4a", "audio");
    ASSERT_FALSE(startApp().is_null());
    ASSERT_TRUE(eventually([&] { return jobs().size() >= 2; }, *app)) << "log:\n" << log();
    // Every job the pass sends has begun in the stub before the batch can end.
    ASSERT_TRUE(eventually([&] {
        const auto dump = run(kHost + " dump");
        return dump.status == 0
               && nlohmann::json::parse(dump.out)["tooltip"].value("title", "").rfind("Ostrel - Ready", 0) == 0;
    }, *app)) << "log:\n" << log();
    EXPECT_EQ(jobs(), (std::vector<fs::path>{first, later})) << "a cancelled session was sent again";
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
    ostrel::test::stopStubService(env);
}

// Without a tray host the status window stands in for the item.
TEST(TrayProgramWithoutHost, ShowsTheStatusWindow)
{
    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    Child app(std::vector<std::string>{kApp}, (dir / "app.out").string());
    EXPECT_TRUE(eventually(statusWindowVisible, app)) << "the app must never be invisible";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
}

// The fake tray host's two protocols: how it is served, and how a test sees
// the item up in it.
struct HostProtocol {
    const char* serve;
    std::function<bool(const std::string& hostOut)> itemUp;
};

std::vector<HostProtocol> hostProtocols()
{
    return {
        {"serve", [](const std::string&) { return run(kHost + " dump").status == 0; }},
        {"serve-xembed", [](const std::string& hostOut) { return hostOut.find("\ndock ") != std::string::npos; }},
    };
}

// A tray that comes up after the program (a panel still starting at login)
// gets the item then, by either protocol, and the status window that stood
// in for it goes as on a desktop that had a tray from the start.
TEST(TrayProgramHostLater, TheItemGoesUpWhenAHostAppears)
{
    for (const auto& c : hostProtocols()) {
        SCOPED_TRACE(c.serve);
        ostrel::test::TempEnvironment env;
        ostrel::test::TempDir dir;
        Child app(std::vector<std::string>{kApp}, (dir / "app.out").string());
        ASSERT_TRUE(eventually(statusWindowVisible, app)) << "no host yet: the status window";

        Child host(std::vector<std::string>{kHost, c.serve}, (dir / "host.out").string());
        ASSERT_TRUE(eventually([&] { return readFile(dir / "host.out").find("ready") != std::string::npos; }, host))
            << "fake-tray-host did not start";
        EXPECT_TRUE(eventually([&] { return c.itemUp(readFile(dir / "host.out")); }, app))
            << readFile(dir / "app.out") << readFile(dir / "host.out");
        EXPECT_TRUE(eventually([] { return !statusWindowVisible(); }, app)) << "the icon stands in for the window now";

        app.signal(SIGTERM);
        EXPECT_EQ(app.wait(), 0);
    }
}

// A tray that goes away (a panel that crashes) leaves the status window; one
// that comes back takes the item again and the window goes. By either
// protocol, twice over.
TEST(TrayProgramHostGoes, TheStatusWindowReturnsAndHidesWhenAHostComesBack)
{
    for (const auto& c : hostProtocols()) {
        SCOPED_TRACE(c.serve);
        ostrel::test::TempEnvironment env;
        ostrel::test::TempDir dir;
        Child app(std::vector<std::string>{kApp}, (dir / "app.out").string());
        ASSERT_TRUE(eventually(statusWindowVisible, app)) << "no host yet: the status window";
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            const auto hostOut = dir / ("host" + std::to_string(round) + ".out");
            std::optional<Child> host(std::in_place, std::vector<std::string>{kHost, c.serve}, hostOut.string());
            ASSERT_TRUE(eventually([&] { return readFile(hostOut).find("ready") != std::string::npos; }, *host))
                << "fake-tray-host did not start";
            EXPECT_TRUE(eventually([&] { return c.itemUp(readFile(hostOut)); }, app)) << readFile(dir / "app.out");
            EXPECT_TRUE(eventually([] { return !statusWindowVisible(); }, app)) << "the icon stands in";

            host->signal(SIGKILL);
            host->wait();
            host.reset();
            EXPECT_TRUE(eventually(statusWindowVisible, app)) << "the host went: the window is back\n"
                                                             << readFile(dir / "app.out");
        }
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait(), 0);
    }
}

// A second launch (a click in a launcher) always answers with the status
// window: with a tray host, where the icon is all that shows, and without
// one, after the user closed the window. The launch itself ends with 0.
TEST(TrayProgramSecondLaunch, ShowsTheStatusWindowWithAndWithoutAHost)
{
    for (const bool withHost : {true, false}) {
        SCOPED_TRACE(withHost ? "with a tray host" : "without a tray host");
        ostrel::test::TempEnvironment env;
        ostrel::test::TempDir dir;
        ostrel::test::desktop::skipOnboarding();
        std::optional<Child> host;
        if (withHost) {
            host.emplace(std::vector<std::string>{kHost, "serve"}, (dir / "host.out").string());
            ASSERT_TRUE(eventually([&] { return readFile(dir / "host.out").find("ready") != std::string::npos; }, *host));
        }
        Child app(std::vector<std::string>{kApp}, (dir / "app.out").string());
        if (withHost) {
            ASSERT_TRUE(eventually([] { return run(kHost + " dump").status == 0; }, app)) << "the item registers";
            ASSERT_FALSE(statusWindowVisible()) << "the icon is enough while a host shows it";
        } else {
            ASSERT_TRUE(eventually(statusWindowVisible, app));
            const auto shown = ostrel::test::desktop::shownWindows("^Ostrel$");
            ASSERT_FALSE(shown.empty());
            ASSERT_EQ(run("xdotool windowfocus --sync " + shown.front() + " key ctrl+w").status, 0);
            ASSERT_TRUE(eventually([] { return !statusWindowVisible(); }, app)) << "Ctrl+W closes it";
        }

        Child second(std::vector<std::string>{kApp}, (dir / "second.out").string());
        EXPECT_EQ(second.wait(), 0);
        EXPECT_TRUE(eventually(statusWindowVisible, app)) << "the relaunch shows the status window\n"
                                                          << readFile(dir / "app.out");
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait(), 0);
    }
}

} // namespace
