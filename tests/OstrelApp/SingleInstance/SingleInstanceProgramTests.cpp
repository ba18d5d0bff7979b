// Ostrel as a process on a private session bus: it owns com.vendrix.Ostrel,
// later launches hand over their files or an Activate and end with 0, other
// URI schemes are dropped, ActivateAction is refused, SIGTERM frees the name,
// and --wait-for-pid leaves the name alone until the process it waits for ends.
#include "Support/ChildProcess.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using namespace std::chrono_literals;
using ostrel::test::Child;
using ostrel::test::eventually;
using ostrel::test::readFile;
using ostrel::test::run;

const std::string kApp = std::string(OSTREL_BUILD_DIR) + "/src/OstrelApp/Ostrel";
const std::string kBusQuery =
    "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.";

// The process number owning the name, or -1.
long ownerPid()
{
    const auto reply = run(kBusQuery + "GetConnectionUnixProcessID string:com.vendrix.Ostrel");
    if (reply.status != 0)
        return -1;
    const auto at = reply.out.find("uint32 ");
    return at == std::string::npos ? -1 : std::stol(reply.out.substr(at + 7));
}

class SingleInstanceProgram : public ::testing::Test {
protected:
    void SetUp() override { env.setMessagesLocale("en_US.UTF-8"); }

    std::string log() const
    {
        const auto file = env.home() / ".local/state/ostrel/logs/ostrel.log";
        return std::filesystem::exists(file) ? readFile(file) : std::string();
    }
    int countInLog(const std::string& needle) const
    {
        const std::string text = log();
        int n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }
    // Starts the first instance and waits until it owns the name.
    void startFirst()
    {
        app.emplace(std::vector<std::string>{kApp}, (dir / "app.out").string());
        ASSERT_TRUE(eventually([&] { return ownerPid() == app->pid(); })) << "the name was not taken";
    }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    std::optional<Child> app;
};

TEST_F(SingleInstanceProgram, OwnsTheNameServesTheInterfaceAndMakesItsFolders)
{
    startFirst();
    const auto introspection =
        run("dbus-send --session --print-reply --dest=com.vendrix.Ostrel /com/vendrix/Ostrel "
            "org.freedesktop.DBus.Introspectable.Introspect");
    EXPECT_NE(introspection.out.find("org.freedesktop.Application"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return std::filesystem::is_directory(env.home() / "Documents/Ostrel"); }));
    EXPECT_TRUE(std::filesystem::is_directory(env.home() / ".cache/ostrel"));
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(10s), 0);
    EXPECT_EQ(ownerPid(), -1) << "the name is freed";
}

TEST_F(SingleInstanceProgram, LaterLaunchesForwardAndExitZero)
{
    startFirst();
    Child second(std::vector<std::string>{kApp}, (dir / "second.out").string());
    EXPECT_EQ(second.wait(10s), 0);
    Child third(std::vector<std::string>{kApp, "some.wav"}, (dir / "third.out").string());
    EXPECT_EQ(third.wait(10s), 0);
    EXPECT_EQ(ownerPid(), app->pid());
    EXPECT_TRUE(eventually([&] { return countInLog("app: asked to open 1 file(s)") == 1; }));

    // Only file URIs count; ActivateAction is refused.
    const std::string call = "gdbus call --session --dest com.vendrix.Ostrel --object-path /com/vendrix/Ostrel "
                             "--method org.freedesktop.Application.";
    EXPECT_EQ(run(call + "Open \"['https://example.org/a.wav', 'file:///tmp/b.wav']\" '{}'").status, 0);
    EXPECT_TRUE(eventually([&] { return countInLog("app: asked to open 1 file(s)") == 2; }));
    EXPECT_EQ(run(call + "Open \"['mailto:x@y']\" '{}'").status, 0);
    EXPECT_TRUE(eventually([&] { return countInLog("app: asked to open 0 file(s)") == 1; }));
    EXPECT_NE(run(call + "ActivateAction quit '@av []' '{}'").status, 0);

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(10s), 0);
}

TEST_F(SingleInstanceProgram, WaitForPidTakesTheNameOnlyAfterThatProcessEnds)
{
    Child sleeper(std::vector<std::string>{"/bin/sleep", "30"}, (dir / "sleep.out").string());
    app.emplace(std::vector<std::string>{kApp, "--wait-for-pid", std::to_string(sleeper.pid())},
                (dir / "app.out").string());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ownerPid(), -1) << "the name is left free while the process lives";
    EXPECT_FALSE(app->wait(10ms));
    sleeper.signal(SIGKILL);
    sleeper.wait(5s);
    EXPECT_TRUE(eventually([&] { return ownerPid() == app->pid(); }));
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(10s), 0);
}

TEST_F(SingleInstanceProgram, WrongWaitForPidIsAUsageError)
{
    Child bad(std::vector<std::string>{kApp, "--wait-for-pid", "abc"}, (dir / "bad.out").string());
    EXPECT_EQ(bad.wait(10s), 2);
}

} // namespace
