/*
 * Starts child processes and shell commands for tests and polls for outcomes. Child spawns its
 * program with posix_spawn, sending stdout to a file while stderr is inherited. wait caches the
 * exit status, so later calls, running and the destructor all see it; the destructor kills and
 * reaps only a child not yet seen to end. The eventually variants look every 100 ms and take one
 * last look after the deadline, so a condition that came true during the final sleep still counts.
 */
#include "Support/ChildProcess.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ostrel::test {

using namespace std::chrono_literals;

Child::Child(std::vector<std::string> argv, const std::string& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Created or truncated with mode 0600; only stdout is redirected.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    // args point into argv's own strings, which live until posix_spawn returns. args[0] is used as
    // a path, with no PATH search.
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // On failure pid_ stays -1, so signal does nothing, running is false and wait returns nullopt.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child()
{
    // A set status means the child was already reaped; otherwise it is killed and reaped here.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Child::signal(int number) const
{
    if (pid_ > 0)
        kill(pid_, number);
}

std::optional<int> Child::wait(std::chrono::milliseconds limit)
{
    // One look even with no time to wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    // WNOHANG polling every 20 ms. Once the status is cached the loop is skipped, so repeated
    // calls return at once.
    while (pid_ > 0 && !status_) {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_)
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        else if (std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        else
            break;
    }
    return status_;
}

bool Child::running() { return pid_ > 0 && !wait(0ms).has_value(); }

CommandRun run(const std::string& command)
{
    CommandRun result;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int raw = pclose(pipe);
    // Same convention as Child::wait: the exit code, or -1 when a signal ended the shell.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

bool eventuallyWhileProgressing(const std::function<bool()>& done, const std::function<std::uintmax_t()>& progress,
                                std::chrono::milliseconds still)
{
    auto seen = progress();
    auto end = std::chrono::steady_clock::now() + still;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
        // Each change of progress restarts the quiet period. With still at 10 s and a log growing
        // every 3 s, the wait lasts until done holds or the log stays unchanged for 10 s.
        if (const auto now = progress(); now != seen) {
            seen = now;
            end = std::chrono::steady_clock::now() + still;
        }
    }
    return done();
}

std::uintmax_t fileSizeOr0(const std::filesystem::path& file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // A missing file reads as 0, so a log not created yet starts the progress count at zero.
    return error ? 0 : size;
}

bool eventually(const std::function<bool()>& done, Child& source, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Whether it ran before the look: what it did until it ended counts.
        const bool ran = source.running();
        if (done())
            return true;
        // The source had already ended before the look and the look failed, so waiting longer
        // cannot help.
        if (!ran)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

} // namespace ostrel::test
