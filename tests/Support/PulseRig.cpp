/*
 * Starts and reaps helper processes for tests under the pulse rig. rigProgram finds names in the
 * rig's bin/ folder through OSTREL_PULSE_RIG and throws outside the rig. ChildProcess spawns a
 * program with optional stdin and stdout redirections and owns its pid until wait() reaps it.
 * startRigStreams builds load out of such children, while waitUntil and shell are plain polling
 * and command helpers.
 */
#include "Support/PulseRig.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace ostrel::test {

std::filesystem::path pulseRigDir()
{
    const char* dir = std::getenv("OSTREL_PULSE_RIG");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

std::string rigProgram(const std::string& name)
{
    const auto dir = pulseRigDir();
    if (dir.empty())
        throw std::runtime_error("not running under tests/Support/pulse-rig");
    return (dir / "bin" / name).string();
}

void rigDaemon(const std::string& action)
{
    // Both redirections are empty, so rig-daemon inherits the test's stdin and stdout instead of
    // the default /dev/null.
    ChildProcess child({rigProgram("rig-daemon"), action}, {}, {});
    if (child.wait() != 0)
        throw std::runtime_error("rig-daemon " + action + " failed");
}

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::string& stdinPath,
                           const std::string& stdoutPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdinPath.empty())
        posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // These pointers point into argv's strings, which outlive the spawn call; posix_spawnp
    // searches PATH for args[0].
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    const int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess()
{
    stop();
}

void ChildProcess::stop()
{
    // wait() leaves pid_ at -1, so a second stop, or the destructor after an explicit wait, does
    // nothing.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    wait();
}

int ChildProcess::wait()
{
    if (pid_ <= 0)
        return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A child ended by a signal reports 128 plus the signal number, so the SIGTERM that stop()
    // sends gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::unique_ptr<ChildProcess>> startRigStreams(int recorders, int players)
{
    std::vector<std::unique_ptr<ChildProcess>> streams;
    for (int i = 0; i < recorders; ++i)
        streams.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{rigProgram("zoom"), "--record", "--device=virtual_mic", "--raw"}));
    for (int i = 0; i < players; ++i)
        streams.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{rigProgram("obs"), "--playback", "--raw"}, "/dev/zero"));
    return streams;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // done is checked before the deadline, so a condition that holds on the last poll still
    // counts; a zero limit allows a single check.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace ostrel::test
