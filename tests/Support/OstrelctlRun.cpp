#include "Support/OstrelctlRun.hpp"

#include "Support/TempEnvironment.hpp"

#include <cstdio>
#include <sys/wait.h>

namespace ostrel::test {

OstrelctlRun runOstrelctl(const std::string& arguments, const std::string& input)
{
    TempDir dir;
    writeFile(dir / "stdin", input);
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
    run.err = readFile(dir / "stderr");
    return run;
}

} // namespace ostrel::test
