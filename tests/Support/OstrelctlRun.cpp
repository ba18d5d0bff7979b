/*
 * Runs the built ostrelctl through the shell, feeding stdin from a scratch file, sending stderr to
 * another and reading stdout through a pipe. The stub helpers point the service client at a stub
 * through variables kept in a TempEnvironment. useStubService comes before the runs that should
 * reach the stub, and stopStubService ends the stub afterwards by the pid in its pid file.
 */
#include "Support/OstrelctlRun.hpp"

#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace ostrel::test {

bool ostrelctlBuilt()
{
    return std::filesystem::exists(ostrelctlPath());
}

OstrelctlRun runOstrelctl(const std::string& arguments, const std::string& input)
{
    TempDir dir;
    writeFile(dir / "stdin", input);
    // The arguments are inserted unquoted, so the caller's shell quoting carries through; the
    // stdin and stderr paths are each quoted as one word.
    const std::string command =
        "'" + ostrelctlPath().string() + "' " + arguments + " < '" + (dir / "stdin").string() + "' 2>'"
        + (dir / "stderr").string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    OstrelctlRun run;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // This is read only after pclose has reaped the shell, so the stderr file is complete.
    run.err = readFile(dir / "stderr");
    return run;
}

void useStubService(TempEnvironment& env)
{
    env.set("OSTREL_SERVICE_EXEC",
            (std::filesystem::path(OSTREL_BUILD_DIR) / "tests/Stubs/OstrelServiceStub/OstrelServiceStub").string());
    env.set("OSTREL_SERVICE_SOCKET", (env.root() / "service.sock").string());
    env.set("OSTREL_STUB_SCRIPT", (env.root() / "script.json").string());
    env.set("OSTREL_STUB_PIDFILE", (env.root() / "stub.pid").string());
    env.set("OSTREL_STUB_JOBLOG", (env.root() / "stub-jobs.log").string());
    env.set("OSTREL_STUB_IDLE_MS", "300");
}

void stopStubService(const TempEnvironment& env)
{
    std::ifstream pidfile(env.root() / "stub.pid");
    pid_t pid = 0;
    if (pidfile >> pid && pid > 0)
        ::kill(pid, SIGTERM);
}

} // namespace ostrel::test
