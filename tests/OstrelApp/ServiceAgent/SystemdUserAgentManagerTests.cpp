/*
 * Tests SystemdUserAgentManager against FakeManager, which records every systemd call as a "Method
 * args" string, answers GetUnitFileState from `state` or fails with `stateError`, and fails
 * whichever method is named in `failing`. Registration is expected to write the socket and service
 * units rendered by SystemdUnitFiles and then call Reload, EnableUnitFiles and StartUnit on the
 * socket. Status counts as enabled only while systemd reports the unit enabled and the unit files
 * in the directory match this program's path. Unregistration stops the service, then the socket,
 * then disables the socket, and keeps going after a failed step.
 */
#include "OstrelApp/ServiceAgent/SystemdUnitFiles.hpp"
#include "OstrelApp/ServiceAgent/SystemdUserAgentManager.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;
using test::TempDir;

namespace {

// Records the calls; GetUnitFileState answers `state` (or `stateError`), a
// method named in `failing` fails.
class FakeManager final : public SystemdManager {
public:
    std::vector<std::string> calls;
    std::string state = "enabled";
    std::string stateError;
    std::string failing;

    SystemdReply reload() override { return record("Reload"); }
    SystemdReply enableUnitFiles(const std::vector<std::string>& files) override
    {
        return record("EnableUnitFiles " + join(files));
    }
    SystemdReply disableUnitFiles(const std::vector<std::string>& files) override
    {
        return record("DisableUnitFiles " + join(files));
    }
    SystemdReply startUnit(const std::string& name) override { return record("StartUnit " + name); }
    SystemdReply stopUnit(const std::string& name) override { return record("StopUnit " + name); }
    SystemdReply unitFileState(const std::string& file) override
    {
        calls.push_back("GetUnitFileState " + file);
        if (!stateError.empty())
            return SystemdReply::failure(stateError, "No such file or directory");
        return SystemdReply::success(state);
    }

private:
    // Joins with commas and no trailing separator, so {"a.socket", "b.service"} becomes
    // "a.socket,b.service".
    static std::string join(const std::vector<std::string>& files)
    {
        std::string out;
        for (const auto& f : files)
            out += (out.empty() ? "" : ",") + f;
        return out;
    }
    SystemdReply record(std::string call)
    {
        // The method is the text before the first space; "Reload" has no space, so find gives npos
        // and the whole string is used.
        const std::string method = call.substr(0, call.find(' '));
        calls.push_back(std::move(call));
        // An empty `failing` never matches, because every recorded call has a non-empty method.
        if (method == failing)
            return SystemdReply::failure("org.freedesktop.DBus.Error.Failed", "it broke");
        return SystemdReply::success();
    }
};

const std::string socket = "com.vendrix.OstrelService.socket";
const std::string service = "com.vendrix.OstrelService.service";

TEST(SystemdAgent, RegisterWritesBothUnitsThenReloadsEnablesAndStarts)
{
    TempDir dir;
    FakeManager manager;
    // The space in the path checks that the rendered units handle it; the same string is rendered
    // again below to get the expected file contents.
    SystemdUserAgentManager agent(manager, "/opt/my apps/OstrelService", dir / "units");
    EXPECT_EQ(agent.registerAgent(), std::nullopt);
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"Reload", "EnableUnitFiles " + socket, "StartUnit " + socket}));
    const auto units = SystemdUnitFiles::render("/opt/my apps/OstrelService");
    EXPECT_EQ(test::readFile(dir / "units" / socket), units.socket);
    EXPECT_EQ(test::readFile(dir / "units" / service), units.service);
    struct stat info {};
    ASSERT_EQ(stat((dir / "units" / service).c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits, so file-type bits do not affect the
    // comparison.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(agent.status(), AgentStatus::enabled);
}

TEST(SystemdAgent, StatusIsOursOnlyWhenEnabledAndStartingThisProgram)
{
    TempDir dir;
    FakeManager manager;
    SystemdUserAgentManager ours(manager, "/opt/a/OstrelService", dir.path());
    ASSERT_EQ(ours.registerAgent(), std::nullopt);
    EXPECT_EQ(ours.status(), AgentStatus::enabled);

    // Same unit directory, different program path: the enabled unit on disk starts the other
    // install, so this manager must not claim it.
    SystemdUserAgentManager other(manager, "/opt/b/OstrelService", dir.path()); // another install's unit
    EXPECT_EQ(other.status(), AgentStatus::notRegistered);

    manager.state = "disabled";
    EXPECT_EQ(ours.status(), AgentStatus::notRegistered);
    // Only a FileNotFound error maps to notFound; any other error, such as AccessDenied below,
    // counts as notRegistered.
    manager.stateError = "org.freedesktop.DBus.Error.FileNotFound";
    EXPECT_EQ(ours.status(), AgentStatus::notFound);
    manager.stateError = "org.freedesktop.DBus.Error.AccessDenied";
    EXPECT_EQ(ours.status(), AgentStatus::notRegistered);
}

TEST(SystemdAgent, RefusedPathFailsBeforeAnythingIsWrittenOrCalled)
{
    TempDir dir;
    FakeManager manager;
    // The newline would start a new directive line in the unit file, so the path is expected to be
    // refused before any file is written or any call is made.
    SystemdUserAgentManager agent(manager, "/opt/a\nExecStartPre=/bin/false/OstrelService", dir / "units");
    EXPECT_EQ(agent.registerAgent(), "the service path holds a control character");
    EXPECT_TRUE(manager.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "units" / service));
    EXPECT_EQ(agent.status(), AgentStatus::notRegistered);
}

TEST(SystemdAgent, FailingStepStopsRegistrationWithItsMessage)
{
    for (const std::string step : {"Reload", "EnableUnitFiles", "StartUnit"}) {
        SCOPED_TRACE(step);
        TempDir dir;
        FakeManager manager;
        manager.failing = step;
        SystemdUserAgentManager agent(manager, "/opt/a/OstrelService", dir.path());
        // The error text is the step name, " failed: ", and the fake's message.
        EXPECT_EQ(agent.registerAgent(), step + " failed: it broke");
        // Registration stops at the failing step, so that step is the last call recorded.
        EXPECT_EQ(manager.calls.back().substr(0, step.size()), step);
    }
}

TEST(SystemdAgent, UnregisterStopsServiceFirstAndGoesThroughEveryStep)
{
    TempDir dir;
    FakeManager manager;
    SystemdUserAgentManager agent(manager, "/opt/a/OstrelService", dir.path());
    ASSERT_EQ(agent.registerAgent(), std::nullopt);
    manager.calls.clear();
    manager.failing = "StopUnit";
    EXPECT_EQ(agent.unregisterAgent(), "StopUnit failed: it broke");
    // StopUnit fails first, yet the socket is still stopped and disabled, and the unit files are
    // removed afterwards.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"StopUnit " + service, "StopUnit " + socket,
                                                       "DisableUnitFiles " + socket}));
    EXPECT_FALSE(std::filesystem::exists(dir / socket));
    EXPECT_FALSE(std::filesystem::exists(dir / service));
}

} // namespace
