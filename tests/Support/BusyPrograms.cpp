#include "Support/BusyPrograms.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace ostrel::test {
namespace {

int allowedCpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0)
        return int(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&mask));
}

// `loops` busy loops in a session of their own (else in a process group of
// their own in this session), their output to /dev/null, killed by
// timeout(1) after `seconds` even when nobody reaps them. Spawned, not
// forked: a fork of a large process makes each page it writes afterwards a
// copy.
pid_t spawnBusyLoops(long seconds, int loops, bool ownSession = true)
{
    const std::string bound = std::to_string(seconds);
    const std::string script = loops <= 1 ? std::string("while :; do :; done")
        : "i=0; while [ \"$i\" -lt " + std::to_string(loops)
            + " ]; do i=$((i + 1)); (while :; do :; done) & done; wait";
    const char* argv[] = {"/usr/bin/timeout", "-s", "KILL", bound.c_str(), "/bin/sh", "-c", script.c_str(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, ownSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, &attr, const_cast<char* const*>(argv), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return pid;
}

} // namespace

BusyPrograms::BusyPrograms(int perCpu, std::chrono::seconds bound)
{
    const int count = perCpu * allowedCpus();
    for (int i = 0; i < count; ++i)
        if (const pid_t pid = spawnBusyLoops(long(bound.count()), 1); pid > 0)
            pids_.push_back(pid);
}

BusyPrograms::BusyPrograms(OneProgram program, std::chrono::seconds bound)
{
    if (const pid_t pid = spawnBusyLoops(long(bound.count()), program.threads, program.ownSession); pid > 0)
        pids_.push_back(pid);
}

BusyPrograms::~BusyPrograms()
{
    // timeout(1) runs the loops as its children: the whole process group goes.
    for (const pid_t pid : pids_)
        kill(-pid, SIGKILL);
    for (const pid_t pid : pids_)
        waitpid(pid, nullptr, 0);
}

} // namespace ostrel::test
