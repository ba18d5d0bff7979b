/*
 * Drives service-agent registration against a fake systemd user manager on the session bus. Each
 * test starts the fake process, which logs every D-Bus call it receives as one JSON line. It then
 * runs ServiceAgentRegistrar over a QtDBusSystemdManager and checks the call sequence, the unit
 * files written, the log lines and the marker kept in defaults. The fixture gives the program a
 * known modification time, the marker mirrors it, and moving that time stands for a new program.
 * Teardown waits until the bus name is released, and the last two tests take the same paths
 * through ostrelctl.
 */
#include "OstrelApp/Desktop/QtDBusSystemdManager.hpp"
#include "OstrelApp/ServiceAgent/ServiceAgentRegistrar.hpp"
#include "OstrelApp/ServiceAgent/SystemdUnitFiles.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/Patience.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ostrel;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The socket unit is the one enabled and started on registration, and the service unit is the one
// stopped when the program changes, as the expected argument lists below show.
const std::string socketUnit = "com.vendrix.OstrelService.socket";
const std::string serviceUnit = "com.vendrix.OstrelService.service";

// Creates the single QCoreApplication on first use and never deletes it; argc and argv are static
// because Qt requires them to stay valid for the application's lifetime.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

bool nameOwned()
{
    // Asks the bus daemon whether any connection owns the systemd manager name; an invalid reply
    // counts as not owned.
    const auto owned = QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.systemd1");
    return owned.isValid() && owned.value();
}

void setModificationTime(const fs::path& file, std::int64_t seconds, long nanoseconds)
{
    // utimensat takes access time then modification time, and both get the same value here. An
    // ASSERT failure in this void helper only returns from the helper, so the calling test goes on
    // running.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class AgentOverBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // The tests need a private session bus, so the fake can own the manager's name for the
        // test alone.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "runs under dbus-run-session";
        test::writeFile(program, "#!/bin/sh\n");
        // 1781013959 s plus 500000000 ns is the fractional time that the first test expects back
        // as the marker "1781013959.5".
        setModificationTime(program, 1781013959, 500000000);
    }

    void TearDown() override
    {
        // A fake still running would keep the manager name owned into the next test.
        if (fake.state() != QProcess::NotRunning) {
            fake.terminate();
            fake.waitForFinished(ostrel::test::patienceMs());
        }
        // The next test starts without an owner of the name.
        QDeadlineTimer deadline(ostrel::test::patienceMs());
        // Polls in 20 ms slices so QtDBus can deliver the bus's answers; when the deadline passes,
        // it stops waiting without failing.
        while (nameOwned() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Starts the fake with its call log plus extra flags such as "--fail METHOD". It waits for the
    // first stdout line, "ready", so registration never runs before the fake is listening. On a
    // timeout, the fake's stderr goes into the failure message.
    void startFake(QStringList extra = {})
    {
        const QString path = QString::fromStdString(
            (fs::path(OSTREL_BUILD_DIR) / "tests" / "Fakes" / "FakeSystemd1" / "fake-systemd1").string());
        fake.start(path, QStringList{"--log", QString::fromStdString(logFile.string())} + extra);
        ASSERT_TRUE(fake.waitForReadyRead(ostrel::test::patienceMs())) << fake.readAllStandardError().toStdString();
        ASSERT_EQ(fake.readLine().trimmed().toStdString(), "ready");
    }

    // Re-reads the whole log on each call. Every line must be valid JSON, or parse throws, and
    // each object carries "method" and "args".
    std::vector<Json> calls() const
    {
        std::vector<Json> out;
        std::istringstream in(test::readFile(logFile));
        for (std::string line; std::getline(in, line);)
            out.push_back(Json::parse(line));
        return out;
    }
    std::vector<std::string> methods() const
    {
        std::vector<std::string> out;
        for (const Json& call : calls())
            out.push_back(call["method"]);
        return out;
    }
    // Later expectations see only calls made after this point, which relies on the fake writing a
    // new log on its next call.
    void clearLog() { fs::remove(logFile); }

    // Builds a fresh manager and registrar on each call, so state between calls lives only in
    // defaults, the unit files and the fake. The result reads as "changed": false on a first
    // registration, true after the program's time moved.
    bool registerOnce()
    {
        auto agent = QtDBusSystemdManager::agentManagerFor(program);
        return ServiceAgentRegistrar(*agent, defaults, program).registerServiceAgent();
    }

    test::TempEnvironment environment;
    test::LogCapture log;
    // Spaces, a percent sign and a dollar sign in the path exercise quoting in the rendered units
    // and in the ostrelctl command lines.
    fs::path program = environment.root() / "my apps" / "100% $real" / "OstrelService";
    fs::path logFile = environment.root() / "calls.jsonl";
    // The registrar stores its marker here; each test starts with empty defaults.
    InMemoryUserDefaults defaults;
    QProcess fake;
};

TEST_F(AgentOverBus, FirstRegistrationWritesUnitsThenReloadsEnablesAndStarts)
{
    startFake();
    EXPECT_FALSE(registerOnce());

    const fs::path units = Paths::systemdUserUnitsDir();
    const auto expected = SystemdUnitFiles::render(program);
    EXPECT_EQ(test::readFile(units / socketUnit), expected.socket);
    EXPECT_EQ(test::readFile(units / serviceUnit), expected.service);
    // Query the state, two stops, disable, reload, enable, start, and a final query whose answer
    // gives the logged status.
    EXPECT_EQ(methods(), (std::vector<std::string>{"GetUnitFileState", "StopUnit", "StopUnit", "DisableUnitFiles",
                                                   "Reload", "EnableUnitFiles", "StartUnit", "GetUnitFileState"}));
    const auto all = calls();
    // EnableUnitFiles takes the unit list, runtime and force: the socket is enabled persistently
    // (runtime false) with force true.
    EXPECT_EQ(all[5]["args"], Json::array({Json::array({socketUnit}), false, true}));
    EXPECT_EQ(all[6]["args"], Json::array({socketUnit, "replace"}));
    EXPECT_TRUE(log.contains("service agent: registered (status=1)"));
    EXPECT_EQ(defaults.string(ServiceAgentRegistrar::markerKey), "1781013959.5");
    // After the enable, the socket is linked into sockets.target.wants in the user units
    // directory.
    EXPECT_TRUE(fs::is_symlink(units / "sockets.target.wants" / socketUnit));
}

TEST_F(AgentOverBus, UnchangedLaunchChangesNothing)
{
    startFake();
    ASSERT_FALSE(registerOnce());
    // The unchanged write time at the end proves that the second call rewrote neither unit file.
    const auto before = fs::last_write_time(Paths::systemdUserUnitsDir() / serviceUnit);
    clearLog();

    EXPECT_FALSE(registerOnce());
    // With the marker matching the program's time and the unit enabled, one state query is the
    // whole exchange.
    EXPECT_EQ(methods(), std::vector<std::string>{"GetUnitFileState"});
    EXPECT_TRUE(log.contains("service agent: already registered for this build (status=enabled)"));
    EXPECT_EQ(fs::last_write_time(Paths::systemdUserUnitsDir() / serviceUnit), before);
}

TEST_F(AgentOverBus, ChangedProgramStopsTheRunningServiceBeforeEnablingAgain)
{
    startFake();
    ASSERT_FALSE(registerOnce());
    QtDBusSystemdManager bus;
    // Starts the service directly, as a client's connection would, so there is a running service
    // to stop.
    ASSERT_TRUE(bus.startUnit(serviceUnit).ok()); // a client's connection started it
    clearLog();

    // A whole-second time makes the marker "1781020000", with no fraction.
    setModificationTime(program, 1781020000, 0); // the updater installed a new program
    EXPECT_TRUE(registerOnce());
    const auto all = methods();
    const auto stop = std::find(all.begin(), all.end(), "StopUnit");
    const auto enable = std::find(all.begin(), all.end(), "EnableUnitFiles");
    ASSERT_NE(stop, all.end());
    ASSERT_NE(enable, all.end());
    // Both iterators point into the same vector, so comparing them compares call order.
    EXPECT_LT(stop, enable);
    // The index into methods() is also an index into calls(), since both read the same log in the
    // same order.
    EXPECT_EQ(calls()[stop - all.begin()]["args"], Json::array({serviceUnit, "replace"}));
    EXPECT_EQ(defaults.string(ServiceAgentRegistrar::markerKey), "1781020000");
    EXPECT_FALSE(log.contains("FAILED"));
}

TEST_F(AgentOverBus, WithoutManagerTheFallbackReportsStatusZero)
{
    // No fake was started, and the previous teardown waited for the name to be released.
    ASSERT_FALSE(nameOwned());
    EXPECT_FALSE(QtDBusSystemdManager::available());
    auto agent = QtDBusSystemdManager::agentManagerFor(program);
    EXPECT_EQ(agent->status(), AgentStatus::notRegistered);
    EXPECT_FALSE(ServiceAgentRegistrar(*agent, defaults, program).registerServiceAgent());
    EXPECT_TRUE(log.contains("service agent: register FAILED (status=0): systemd user manager not available; the "
                             "service is started on demand"));
    // A failed registration stores no marker and writes no unit file.
    EXPECT_FALSE(defaults.object(ServiceAgentRegistrar::markerKey));
    EXPECT_FALSE(fs::exists(Paths::systemdUserUnitsDir() / serviceUnit));
}

TEST_F(AgentOverBus, FailedEnableIsReportedAndStoresNoMarker)
{
    // "--fail EnableUnitFiles" makes the fake answer that method with an error whose text is
    // "injected failure".
    startFake({"--fail", "EnableUnitFiles"});
    EXPECT_FALSE(registerOnce());
    EXPECT_TRUE(log.contains("service agent: register FAILED (status=0): EnableUnitFiles failed: injected failure"));
    EXPECT_FALSE(defaults.object(ServiceAgentRegistrar::markerKey));
}

TEST_F(AgentOverBus, CommandLine)
{
    // Single quotes keep the shell from expanding the "$" and splitting at the spaces in the path.
    const std::string quoted = "'" + program.string() + "'";
    auto units = test::runOstrelctl("agent print-units --service-exec " + quoted);
    EXPECT_EQ(units.status, 0) << units.err;
    const auto expected = SystemdUnitFiles::render(program);
    // print-units writes the socket unit, a "---" line, then the service unit.
    EXPECT_EQ(units.out, expected.socket + "---\n" + expected.service);

    // printf '/a\nb' inside the command substitution yields a path that holds a newline, which
    // ostrelctl refuses with status 1.
    auto refused = test::runOstrelctl("agent print-units --service-exec \"$(printf '/a\\nb')\"");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "the service path holds a control character\n");

    EXPECT_EQ(test::runOstrelctl("agent marker " + quoted).out, "1781013959.5\n");
    // For a path that does not exist, the marker is an empty line.
    EXPECT_EQ(test::runOstrelctl("agent marker /nonexistent/x").out, "\n");

    EXPECT_EQ(test::runOstrelctl("agent status --service-exec " + quoted).out, "0 not registered\n");
    // Without a manager, the fallback still prints "changed=false" and logs the failure on stderr.
    auto fallback = test::runOstrelctl("agent register --service-exec " + quoted);
    EXPECT_EQ(fallback.out, "changed=false\n");
    EXPECT_NE(fallback.err.find("service agent: register FAILED (status=0)"), std::string::npos) << fallback.err;

    startFake();
    auto registered = test::runOstrelctl("agent register --service-exec " + quoted);
    EXPECT_EQ(registered.status, 0) << registered.err;
    EXPECT_EQ(registered.out, "changed=false\n");
    EXPECT_NE(registered.err.find("service agent: registered (status=1)"), std::string::npos) << registered.err;
    EXPECT_EQ(test::runOstrelctl("agent status --service-exec " + quoted).out, "1 enabled\n");
    setModificationTime(program, 1781020000, 0);
    // Moving the program's time makes the next registration report a change.
    EXPECT_EQ(test::runOstrelctl("agent register --service-exec " + quoted).out, "changed=true\n");
}

TEST_F(AgentOverBus, PingAfterUpdateFromTheCommandLine)
{
    environment.set("OSTREL_SERVICE_SOCKET", (environment.root() / "service.sock").string());

    // A program that cannot start: the client gives up after its start timeout.
    environment.set("OSTREL_SERVICE_EXEC", (environment.root() / "no-such-service").string());
    // The program cannot start, yet the command exits 0. With --show-restart-prompt, it prints the
    // alert with its string key.
    auto failed = test::runOstrelctl("agent ping-after-update --show-restart-prompt");
    EXPECT_EQ(failed.status, 0) << failed.err;
    EXPECT_EQ(failed.out, "alert update.installed.title\n");
    EXPECT_NE(failed.err.find("post-update: helper ping failed (likely needs reboot) - prewarm deferred to next launch"),
              std::string::npos)
        << failed.err;

    // The scripted stub answers the ping and the prewarm, then exits when idle.
    environment.set("OSTREL_SERVICE_EXEC",
                    (fs::path(OSTREL_BUILD_DIR) / "tests" / "Stubs" / "OstrelServiceStub" / "OstrelServiceStub").string());
    // Keeps the stub's idle exit short.
    environment.set("OSTREL_STUB_IDLE_MS", "200");
    auto alive = test::runOstrelctl("agent ping-after-update");
    EXPECT_EQ(alive.status, 0) << alive.err;
    EXPECT_EQ(alive.out, "");
    EXPECT_NE(alive.err.find("post-update: helper alive - background prewarm starting"), std::string::npos) << alive.err;
    EXPECT_NE(alive.err.find("post-update: background prewarm finished"), std::string::npos) << alive.err;
}

} // namespace
