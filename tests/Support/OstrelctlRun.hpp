// Runs the built ostrelctl as a reviewer would, for process-level tests of
// its commands: arguments already shell-quoted, stdin given as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The sanitizer builds make no ostrelctl: its commands are tested in the plain build.
#define SKIP_WITHOUT_OSTRELCTL()                \
    if (!::ostrel::test::ostrelctlBuilt())      \
    GTEST_SKIP() << "ostrelctl is not built here"

namespace ostrel::test {

struct OstrelctlRun {
    int status = -1; // exit status, -1 when it did not exit normally
    std::string out; // stdout
    std::string err; // stderr
};

bool ostrelctlBuilt();
// A path as one shell word (the tests' folders hold no single quote).
inline std::string shellWord(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
OstrelctlRun runOstrelctl(const std::string& arguments, const std::string& input = {});

class TempEnvironment;
// Points the service client at the scripted stub service: its socket, script
// ("script.json"), pid file and a short idle exit, all inside env's root.
void useStubService(TempEnvironment& env);
// Ends the stub that env's pid file names, if any.
void stopStubService(const TempEnvironment& env);

} // namespace ostrel::test
