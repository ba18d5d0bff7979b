// Helpers for tests that run under tests/Support/pulse-rig: the rig folder,
// child processes (fake call applications are pacat copies in the rig's
// bin/), restarting the private daemon, and bounded waiting.
#pragma once

#include "Support/Patience.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ostrel::test {

// The rig's folder, or empty when the test does not run under the rig.
std::filesystem::path pulseRigDir();
// A program in the rig's bin/ ("zoom", "obs", "rig-daemon").
std::string rigProgram(const std::string& name);
// Runs rig-daemon with "stop", "start" or "restart" and waits for it.
void rigDaemon(const std::string& action);

// A child process, killed (SIGTERM) and reaped on destruction.
class ChildProcess {
public:
    // stdinPath / stdoutPath: empty = inherit.
    explicit ChildProcess(std::vector<std::string> argv, const std::string& stdinPath = {},
                          const std::string& stdoutPath = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }
    void stop();
    int wait(); // exit status

private:
    pid_t pid_ = -1;
};

// `recorders` fake "zoom"s recording from the virtual microphone and
// `players` fake "obs"es playing silence on the speakers (benchmarks' load).
std::vector<std::unique_ptr<ChildProcess>> startRigStreams(int recorders, int players);

// Polls `done` every 20 ms until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = patience());

// Runs a shell command line (for pactl, sox ...); returns its exit status.
int shell(const std::string& command);

} // namespace ostrel::test
