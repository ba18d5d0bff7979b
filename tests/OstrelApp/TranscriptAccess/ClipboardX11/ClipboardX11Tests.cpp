// ostrelctl transcript copy --hold owns the X11 clipboard; another client
// (xclip) reads both flavours from it while it holds.
#include "Support/ChildProcess.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Declared by hand so that posix_spawn can pass this process's environment, including the X
// display, on to ostrelctl.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Path of the built ostrelctl binary under the build directory given by OSTREL_BUILD_DIR.
const std::string kCtl = std::string(OSTREL_BUILD_DIR) + "/tools/ostrelctl/ostrelctl";

// Runs a shell command and returns everything it wrote to stdout. If the command cannot be started
// the result is an empty string, and the exit status is ignored.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

TEST(ClipboardX11, XclipReadsBothFlavoursWhileTheCopierHolds)
{
    // "command -v" prints nothing when xclip is absent, and the test is then skipped.
    if (run("command -v xclip").empty())
        GTEST_SKIP() << "xclip is not installed";
    ostrel::test::TempDir dir;
    const fs::path root = dir / "Library";
    const std::string text = "Привет {мир}\nline\ttwo \\ end\n";
    ostrel::test::writeFile(root / "s" / "transcript.md.txt", text);
    const std::string folder = (root / "s").string();
    // Asks ostrelctl to print the RTF flavour directly. The clipboard is then compared with the
    // program's own encoding rather than with a second encoder written here.
    const std::string expectedRtf = run(kCtl + " transcript copy '" + folder + "' --library '" + root.string()
                                        + "' --print rtf");
    ASSERT_NE(expectedRtf.find("\\u1055?"), std::string::npos);

    const std::string output = (dir / "hold.out").string();
    std::vector<std::string> argv{kCtl, "transcript", "copy", folder, "--library", root.string(), "--hold", "30"};
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's stdout (descriptor 1) into hold.out, created with mode 0600, so the test
    // can wait for the "holding" line.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // Spawned rather than run through popen, because the holder must keep owning the clipboard
    // (for up to 30, per --hold) while xclip reads from it.
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Only once "holding" is printed does the child own the selection; reading earlier could find
    // another owner or none.
    ostrel::test::eventually([&] { return ostrel::test::readFile(output).find("holding") != std::string::npos; });
    EXPECT_EQ(ostrel::test::readFile(output), "holding\n");

    // TARGETS lists the formats the current owner offers, and text/rtf must be one of them.
    const std::string targets = run("xclip -o -selection clipboard -t TARGETS");
    EXPECT_NE(targets.find("text/rtf"), std::string::npos) << targets;
    EXPECT_EQ(run("xclip -o -selection clipboard -t text/rtf"), expectedRtf);
    // UTF8_STRING must return the plain bytes unchanged, the Cyrillic text, tab and backslash
    // included.
    EXPECT_EQ(run("xclip -o -selection clipboard -t UTF8_STRING"), text);

    // Ending the holder gives up the clipboard, and waitpid reaps the child so it leaves no
    // zombie.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

} // namespace
