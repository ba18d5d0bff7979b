// How much of the CPUs this process may run on other work keeps busy: the
// busy time of those CPUs in /proc/stat between two readings, less the
// process's own CPU time. Compute engines size their thread teams by what is
// left, so a busy machine never gets more threads than it has cores free for
// them (a team waits for its slowest thread at every step).
#pragma once

#include <optional>
#include <set>
#include <string_view>

namespace ostrel::CpuLoad {

struct Reading {
    double busySeconds = 0; // non-idle time of the allowed CPUs, summed over them
    double ownSeconds = 0;  // the process's CPU time
    double wallSeconds = 0; // a steady clock
    int cpus = 0;           // allowed CPUs found in the reading
};

// Busy seconds (user, system, irq, softirq, steal; niced work yields) of the "cpuN"
// lines of /proc/stat text whose N is in `allowed`, and how many were found;
// none for a line that does not parse.
std::optional<std::pair<double, int>> busySeconds(std::string_view procStat, const std::set<int>& allowed,
                                                  long ticksPerSecond);

// Of the allowed CPUs, the fraction other work used between two readings,
// in [0, 1]; 0 when the readings are too close to tell.
double othersFraction(const Reading& earlier, const Reading& later);

// A reading now over the process's affinity mask; none when /proc/stat cannot be read.
std::optional<Reading> read();

// Whether a reading `ageSeconds` old may start a measurement now: over a
// longer span the answer would average in a past the work did not run in
// (a quiet minute before the load came, and a team sized for it).
bool recentEnough(double ageSeconds);

// The fraction of the allowed CPUs other work left free, in (0, 1]: measured
// between this call and the last one at least a quarter second before (the
// answer before that is kept until then); a first call, or one whose last
// reading is no longer recent enough, measures over 100 ms. 1 when nothing
// can be read.
double freeFraction();

// The cores the process can get now: its usable cores (affinity, cgroup
// quota; looked up again every few seconds) times freeFraction.
double freeCores();

// One team's threads when its budget of `budget` cores (all the teams it is
// shared with, at least `threads`) meets `freeCores` free ones: cut in
// proportion when the budget does not fit, at least 1 and at most `threads`.
int threadsFor(int threads, int budget, double freeCores);

// threadsFor with the cores free now: the team for work started now.
int teamNow(int threads, int budget);

} // namespace ostrel::CpuLoad
