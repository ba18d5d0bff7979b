/*
 * Tests ServiceAgentRegistrar, which uses the agent manager's status and a stored marker, text
 * made from the service program's modification time, to decide whether to re-register the agent,
 * and stores the new marker after a successful registration. FakeAgent records the order of
 * status, register and unregister calls, and its status switches from `before` to `after` once
 * register has been called, so the status read after registering sees the outcome. Log captures
 * check the "service agent:" lines and the system log; further cases cover a missing program, the
 * direct-spawn fallback manager, and the marker's text form.
 */
#include "OstrelApp/ServiceAgent/DirectSpawnAgentManager.hpp"
#include "OstrelApp/ServiceAgent/ServiceAgentRegistrar.hpp"
#include "OstrelApp/SystemLog.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ostrel;
using test::LogCapture;
using test::TempDir;

namespace {

class FakeAgent final : public AgentManager {
public:
    AgentStatus before = AgentStatus::notRegistered;
    AgentStatus after = AgentStatus::enabled;
    AgentFailure registerFailure;
    AgentFailure unregisterFailure;
    std::vector<std::string> calls;

    AgentStatus status() override
    {
        calls.push_back("status");
        return registered_ ? after : before;
    }
    AgentFailure registerAgent() override
    {
        calls.push_back("register");
        registered_ = true;
        return registerFailure;
    }
    AgentFailure unregisterAgent() override
    {
        calls.push_back("unregister");
        return unregisterFailure;
    }

private:
    bool registered_ = false;
};

// Lines the system log received while alive.
class SystemLogCapture {
public:
    SystemLogCapture()
    {
        // setSink returns the sink it replaces, and the destructor restores it, so lines go back
        // to the earlier sink once the capture ends.
        previous_ = SystemLog::setSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~SystemLogCapture() { SystemLog::setSink(previous_); }
    std::vector<std::string> lines;

private:
    SystemLog::Sink previous_;
};

void setModificationTime(const std::filesystem::path& file, std::int64_t seconds, long nanoseconds)
{
    // The same time is set for access and modification; an ASSERT in this void helper returns only
    // from the helper, so the calling test goes on.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::vector<std::string> agentLines(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        if (line.rfind("service agent:", 0) == 0)
            out.push_back(line);
    return out;
}

// The marker for the time SetUp gives the program, 1781013959 s plus 500000000 ns, is
// "1781013959.5".
const std::string currentMarker = "1781013959.5";

struct Row {
    const char* name;
    bool enabled;
    std::optional<std::string> stored;
    // `enabled` picks the status before registration, `stored` is the marker already in the
    // defaults (none when empty), and `changed` is what registerServiceAgent must return.
    std::vector<std::string> calls; // up to the registration
    bool changed;
};

// Only an enabled agent with the current marker skips registration; a disabled one with the
// current marker registers without unregistering; an absent or different marker unregisters first.
// `changed` is true only when a stored marker differed, not when none was stored.
const std::vector<Row> rows = {
    {"enabledSame", true, currentMarker, {"status"}, false},
    {"enabledAbsent", true, std::nullopt, {"status", "unregister", "register", "status"}, false},
    {"enabledDifferent", true, "1700000000", {"status", "unregister", "register", "status"}, true},
    {"disabledAbsent", false, std::nullopt, {"status", "unregister", "register", "status"}, false},
    {"disabledSame", false, currentMarker, {"status", "register", "status"}, false},
    {"disabledDifferent", false, "1700000000", {"status", "unregister", "register", "status"}, true},
};

class Registration : public ::testing::TestWithParam<std::tuple<Row, bool>> {
protected:
    void SetUp() override
    {
        test::writeFile(program, "#!/bin/sh\n");
        setModificationTime(program, 1781013959, 500000000);
    }
    TempDir dir;
    std::filesystem::path program = dir / "OstrelService";
};

TEST_P(Registration, FollowsTheTable)
{
    // Each row runs twice: a failing run also makes the status after registering read notFound.
    const auto& [row, succeeds] = GetParam();
    FakeAgent agent;
    agent.before = row.enabled ? AgentStatus::enabled : AgentStatus::notRegistered;
    agent.after = succeeds ? AgentStatus::enabled : AgentStatus::notFound;
    if (!succeeds)
        agent.registerFailure = "no manager here";
    // The unregister failure is set in every run; since the expected lines never contain it, it
    // must not be logged.
    agent.unregisterFailure = "nothing to unregister"; // never logged
    InMemoryUserDefaults defaults;
    if (row.stored)
        defaults.set(ServiceAgentRegistrar::markerKey, *row.stored);

    LogCapture log;
    SystemLogCapture systemLog;
    const bool changed = ServiceAgentRegistrar(agent, defaults, program).registerServiceAgent();

    EXPECT_EQ(changed, row.changed);
    EXPECT_EQ(agent.calls, row.calls);
    // One call means only the status was read; anything longer went on to register.
    const bool registers = row.calls.size() > 1;
    std::vector<std::string> expected;
    std::vector<std::string> expectedSystem;
    std::optional<std::string> expectedMarker = row.stored;
    // Skipped registration logs the "already registered" line; success logs status 1 and stores
    // the current marker; failure logs status 3 with the reason, sends the reason to the system
    // log, and leaves the stored marker as it was.
    if (!registers) {
        expected = {"service agent: already registered for this build (status=enabled)"};
    } else if (succeeds) {
        expected = {"service agent: registered (status=1)"};
        expectedMarker = currentMarker;
    } else {
        expected = {"service agent: register FAILED (status=3): no manager here"};
        expectedSystem = {"OstrelService agent registration: no manager here"};
    }
    EXPECT_EQ(agentLines(log), expected);
    EXPECT_EQ(systemLog.lines, expectedSystem);
    EXPECT_EQ(defaults.string(ServiceAgentRegistrar::markerKey), expectedMarker);
}

INSTANTIATE_TEST_SUITE_P(Rows, Registration, ::testing::Combine(::testing::ValuesIn(rows), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) ? "Succeeds" : "Fails");
                         });

TEST(RegistrationWithoutProgram, EmptyMarkerIsStoredAndNeverCountsAsEnabled)
{
    TempDir dir;
    FakeAgent agent;
    agent.before = AgentStatus::enabled;
    InMemoryUserDefaults defaults;
    // A missing program gives an empty marker, so the first run, with nothing stored, unregisters
    // and registers, then stores the empty string.
    ServiceAgentRegistrar registrar(agent, defaults, dir / "missing");

    LogCapture log;
    EXPECT_FALSE(registrar.registerServiceAgent()); // first launch: unregister, register
    EXPECT_EQ(agent.calls, (std::vector<std::string>{"status", "unregister", "register", "status"}));
    EXPECT_EQ(defaults.string(ServiceAgentRegistrar::markerKey), std::string());

    // The stored empty marker equals the current one: register only, every launch.
    FakeAgent again;
    again.before = AgentStatus::enabled;
    EXPECT_FALSE(ServiceAgentRegistrar(again, defaults, dir / "missing").registerServiceAgent());
    EXPECT_EQ(again.calls, (std::vector<std::string>{"status", "register", "status"}));
}

TEST(RegistrationFallback, WithoutUserManagerBothFailedLinesAndNoMarker)
{
    TempDir dir;
    test::writeFile(dir / "OstrelService", "x");
    // With the direct-spawn manager the test expects registration to fail with status 0, one line
    // in each log, and no marker key at all, not even an empty one.
    DirectSpawnAgentManager agent;
    InMemoryUserDefaults defaults;
    LogCapture log;
    SystemLogCapture systemLog;
    EXPECT_FALSE(ServiceAgentRegistrar(agent, defaults, dir / "OstrelService").registerServiceAgent());
    const std::string reason = "systemd user manager not available; the service is started on demand";
    EXPECT_EQ(agentLines(log), std::vector<std::string>{"service agent: register FAILED (status=0): " + reason});
    EXPECT_EQ(systemLog.lines, std::vector<std::string>{"OstrelService agent registration: " + reason});
    EXPECT_FALSE(defaults.object(ServiceAgentRegistrar::markerKey));
}

TEST(Marker, WholeSecondFractionAndMissingFile)
{
    TempDir dir;
    const auto file = dir / "OstrelService";
    test::writeFile(file, "x");
    setModificationTime(file, 1781013959, 0);
    // Whole seconds print without a fraction, and trailing zeros are trimmed: 500000000 ns gives
    // ".5" and 250000000 ns gives ".25"; a missing file or an empty path gives "".
    EXPECT_EQ(ServiceAgentRegistrar::marker(file), "1781013959");
    setModificationTime(file, 1781013959, 500000000);
    EXPECT_EQ(ServiceAgentRegistrar::marker(file), "1781013959.5");
    setModificationTime(file, 1781013959, 250000000);
    EXPECT_EQ(ServiceAgentRegistrar::marker(file), "1781013959.25");
    EXPECT_EQ(ServiceAgentRegistrar::marker(dir / "missing"), "");
    EXPECT_EQ(ServiceAgentRegistrar::marker(""), "");
}

TEST(Marker, TextIsTheShortestFixedDecimal)
{
    EXPECT_EQ(ServiceAgentRegistrar::markerText(0, 0), "0");
    // 123456789 ns prints as ".1234567", seven fraction digits; zero nanoseconds print no point at
    // all.
    EXPECT_EQ(ServiceAgentRegistrar::markerText(1781013959, 123456789), "1781013959.1234567");
    EXPECT_EQ(ServiceAgentRegistrar::markerText(1781013960, 0), "1781013960");
}

} // namespace
