// A start of `ostrelctl --help` to its exit, beside a bare C++ program's start
// measured in the same run: the wall time per start and the CPU the started
// program used (user and system, from wait4). Output goes to /dev/null.
//   build/bench/OstrelctlStart/bench_OstrelctlStart
#include "Support/TempEnvironment.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// posix_spawn does not inherit the environment on its own, so the caller's `environ` is passed to
// each start and the started program sees the benchmark's own environment.
extern char** environ;

namespace {

// Turns a rusage time into seconds, e.g. 1 s and 250000 µs give 1.25.
double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Starts `program` once per iteration and waits for it to exit, adding that child's user and
// system CPU to running totals. A start that fails, or a child that does not exit with status 0,
// marks the run as skipped and ends the loop.
void start(benchmark::State& state, const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The argv pointers point into `words`, which is not changed after this, so they stay valid
    // for every start; argv[0] is the program path itself.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    // posix_spawn needs the argument array to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout and stderr of every child go to /dev/null, so terminal output is not part of the
    // time; the actions are set up once and reused by every start.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double user = 0, system = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError(("cannot start " + program).c_str());
            break;
        }
        int status = 0;
        rusage usage{};
        // wait4 blocks until this child exits and fills `usage` with that child's CPU alone; a
        // child killed by a signal fails the WIFEXITED check.
        if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError((program + " failed").c_str());
            break;
        }
        user += seconds(usage.ru_utime);
        system += seconds(usage.ru_stime);
    }
    posix_spawn_file_actions_destroy(&actions);
    // kAvgIterations divides the totals by the number of starts, giving milliseconds per start.
    state.counters["user_ms"] = benchmark::Counter(user * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["system_ms"] = benchmark::Counter(system * 1e3, benchmark::Counter::kAvgIterations);
}

// Both programs are measured in one binary, so the bare start is a floor taken under the same
// conditions as `ostrelctl --help`.
BENCHMARK_CAPTURE(start, bare_program, std::string(BARE_PROGRAM), std::vector<std::string>{})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(start, ostrelctl_help, ostrel::test::ostrelctlPath().string(), std::vector<std::string>{"--help"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
