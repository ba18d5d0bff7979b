// The settings window in the running program: the tray menu's Settings item
// opens it at its size, a second click brings the same window back, its
// launch-at-login toggle registers this program through the real login item
// and settings store, and a shortcut recorder refuses the other shortcut's
// combination and gives the keyboard back on a click outside it.
#include "Support/ChildProcess.hpp"
#include "Support/DesktopProgram.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <signal.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ostrel::test::Child;
using ostrel::test::eventually;
using ostrel::test::readFile;
using ostrel::test::run;

const std::string kApp = ostrel::test::desktop::app;
const std::string kHost = ostrel::test::desktop::trayHost;
const std::string kCtl = ostrel::test::desktop::ctl;

// The X windows shown under exactly this name.
std::vector<std::string> shownWindows(const std::string& name)
{
    return ostrel::test::desktop::shownWindows("^" + name + "$");
}

// The process that owns the application's bus name, if any.
std::optional<pid_t> busNameOwner()
{
    const auto reply = run("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                           "org.freedesktop.DBus.GetConnectionUnixProcessID string:com.vendrix.Ostrel");
    const size_t at = reply.out.find("uint32 ");
    if (reply.status != 0 || at == std::string::npos)
        return std::nullopt;
    return pid_t(std::stol(reply.out.substr(at + 7)));
}

class SettingsProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setMessagesLocale("en_US.UTF-8");
        env.set("LANGUAGE", "en");
        ostrel::test::desktop::skipOnboarding();
        host.emplace(std::vector<std::string>{kHost, "serve"}, (dir / "host.out").string());
        ASSERT_TRUE(eventually([&] { return readFile(dir / "host.out").find("ready") != std::string::npos; }, *host))
            << "fake-tray-host did not start";
        app.emplace(std::vector<std::string>{kApp}, (dir / "app.out").string());
        ASSERT_TRUE(eventually([] { return run(kHost + " dump").status == 0; }, *app)) << "the program registered no item";
    }

    void TearDown() override
    {
        if (app) {
            app->signal(SIGTERM);
            EXPECT_EQ(app->wait(), 0);
        }
        // A relaunched instance left by a failed check is not our child: end it by its id.
        if (const auto owner = busNameOwner()) {
            kill(*owner, SIGTERM);
            eventually([&] { return kill(*owner, 0) != 0; });
        }
    }

    // Opens the settings window from the tray menu; its X window id.
    std::string openSettings()
    {
        EXPECT_EQ(run(kHost + " click 'Settings…'").status, 0);
        EXPECT_TRUE(eventually([] { return shownWindows("Settings").size() == 1; }, *app)) << readFile(dir / "app.out");
        const auto shown = shownWindows("Settings");
        return shown.empty() ? std::string() : shown.front();
    }

    // The stored settings record, as the window's logic reads it.
    nlohmann::json storedSettings() const
    {
        const auto shown = run("echo show | " + kCtl + " settings-window");
        return shown.status == 0 ? nlohmann::json::parse(shown.out, nullptr, false) : nlohmann::json();
    }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    std::optional<Child> host;
    std::optional<Child> app;
};

TEST_F(SettingsProgram, TheMenuOpensOneSettingsWindowAtItsSize)
{
    EXPECT_TRUE(shownWindows("Settings").empty());
    ASSERT_EQ(run(kHost + " click 'Settings…'").status, 0);
    ASSERT_TRUE(eventually([] { return shownWindows("Settings").size() == 1; }, *app)) << readFile(dir / "app.out");
    const std::string id = shownWindows("Settings").front();
    const auto geometry = run("xdotool getwindowgeometry " + id);
    EXPECT_NE(geometry.out.find("Geometry: 520x560"), std::string::npos) << geometry.out;

    ASSERT_EQ(run(kHost + " click 'Settings…'").status, 0);
    // The second click is handled once the host's next call is answered.
    ASSERT_EQ(run(kHost + " dump").status, 0);
    EXPECT_EQ(shownWindows("Settings"), std::vector<std::string>{id}) << "the window is kept, not built again";
}

TEST_F(SettingsProgram, LaunchAtLoginRegistersThisProgram)
{
    const std::filesystem::path entry = env.root() / "home/.config/autostart/com.vendrix.Ostrel.desktop";
    const std::string id = openSettings();
    ASSERT_FALSE(id.empty());
    // Focus starts on the tab bar; the language picker, then the launch toggle.
    ASSERT_EQ(run("xdotool windowfocus --sync " + id + " key Tab Tab space").status, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry); }, *app)) << readFile(dir / "app.out");
    const std::string canonical = std::filesystem::canonical(kApp).string();
    EXPECT_NE(readFile(entry).find("Exec=\"" + canonical + "\""), std::string::npos) << readFile(entry);
    EXPECT_TRUE(eventually([&] { return storedSettings().value("launchAtLogin", false); }, *app));
}

// The first recorder, typed the other shortcut's combination, then a click on
// the window's background (below the last section): the recording ends, the
// global keys are grabbed again and the stored combination stays.
TEST_F(SettingsProgram, ARecorderRefusesTheOtherShortcutsCombinationAndAClickOutsideEndsIt)
{
    const std::filesystem::path log = env.home() / ".local/state/ostrel/logs/ostrel.log";
    const auto logHas = [&](const std::string& text) { return readFile(log).find(text) != std::string::npos; };
    const std::string id = openSettings();
    ASSERT_FALSE(id.empty());
    // Focus starts on the tab bar; the language picker, the two toggles, then the recorder.
    ASSERT_EQ(run("xdotool windowfocus --sync " + id + " key Tab Tab Tab Tab").status, 0);
    ASSERT_TRUE(eventually([&] { return logHas("hotkeys: suspended while a shortcut is recorded"); }, *app))
        << readFile(dir / "app.out");
    ASSERT_EQ(run("xdotool key super+shift+o mousemove --window " + id + " --sync 20 520 click 1").status, 0);
    ASSERT_TRUE(eventually([&] { return logHas("hotkeys: resumed"); }, *app)) << "the click left the field recording";
    EXPECT_EQ(run(kCtl + " app shortcut get contextAction").out, "Super+Shift+L\n");
    EXPECT_FALSE(logHas("hotkeys: contextAction is now")) << readFile(log);
}

TEST_F(SettingsProgram, ALanguageRestartRelaunchesTheProgramInThatLanguage)
{
    const std::string id = openSettings();
    ASSERT_FALSE(id.empty());
    // The language picker's next entry is Russian; the confirmation's default button restarts.
    ASSERT_EQ(run("xdotool windowfocus --sync " + id + " key Tab Down").status, 0);
    const std::string question = "Ostrel restarts to change the interface language.";
    ASSERT_TRUE(eventually([&] { return shownWindows(question).size() == 1; }, *app)) << readFile(dir / "app.out");
    ASSERT_EQ(run("xdotool windowfocus --sync " + shownWindows(question).front() + " key Return").status, 0);

    // This instance quits normally; the one it started waits for that, then takes the name.
    ASSERT_EQ(app->wait(), 0);
    app.reset();
    std::optional<pid_t> relaunched;
    ASSERT_TRUE(eventually([&] {
        relaunched = busNameOwner();
        return relaunched.has_value();
    })) << readFile(dir / "app.out");
    EXPECT_NE(readFile("/proc/" + std::to_string(*relaunched) + "/cmdline").find("--wait-for-pid"), std::string::npos);
    EXPECT_EQ(run(kCtl + " defaults read AppleLanguages").out.find("\"ru\""), 1u);
    EXPECT_EQ(storedSettings().value("uiLanguage", ""), "ru");
    EXPECT_TRUE(eventually([] {
        const auto dump = run(kHost + " dump");
        return dump.status == 0 && dump.out.find("Настройки…") != std::string::npos;
    })) << "the new instance's menu is in Russian";

    ASSERT_EQ(kill(*relaunched, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return kill(*relaunched, 0) != 0; })) << "the relaunched instance did not quit";
}

} // namespace
