// How much of the CPUs this process may run on it can get now. Two readings
// a quarter second or more apart say how much other work kept the CPUs busy
// (their busy time in /proc/stat less the process's own) and what the
// scheduler gave the process's threads (the time each ran and waited to run,
// /proc/self/task/*/schedstat). Compute engines size their thread teams by
// it: a team waits for its slowest thread at every step, so it gets no more
// threads than the process gets cores; and under group scheduling
// (autogroups, a desktop's per-application cgroups) the CPUs are shared
// between programs before their threads, so beside one busy program the
// process gets half the machine although none of it is idle.
#pragma once

#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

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

// One thread's times from the scheduler: how long it ran, and how long it
// waited runnable for a CPU.
struct ThreadTimes {
    int tid = 0;
    double ranSeconds = 0;
    double waitedSeconds = 0;
};

// The first two numbers of a /proc/<pid>/task/<tid>/schedstat text ("RAN
// WAITED SLICES", nanoseconds) in seconds; none when they do not parse.
std::optional<std::pair<double, double>> schedstatSeconds(std::string_view text);

// The process's threads now, by tid; empty when the kernel keeps no times.
std::vector<ThreadTimes> threadTimes();

// The seconds the threads ran and waited between two threadTimes (each in
// tid order): summed over the threads in both, and all the time of those
// started between; a thread that ended between is left out, and one whose
// times went back (its tid taken again) counts from 0.
std::pair<double, double> ranAndWaited(const std::vector<ThreadTimes>& earlier, const std::vector<ThreadTimes>& later);

// How many threads of `later` ran and waited `seconds` or more together
// since `earlier` (a thread started between counts all of its times).
int threadsAsking(const std::vector<ThreadTimes>& earlier, const std::vector<ThreadTimes>& later, double seconds);

// The fraction of the machine the scheduler gives the process, from what its
// threads got over `wallSeconds` on `cpus` CPUs: they ran `ran` seconds and
// waited `waited`. The scheduler shares each CPU between the groups that
// compete for it (sessions, cgroups) by weight, a group's weight spread over
// the CPUs its threads run on: N threads on M CPUs beside K groups that keep
// every CPU busy get M·N/(M + K·N) CPUs, M/(K + 1) once N reaches M. So the
// threads' waits say K, and the share is 1/(K + 1): a half beside one busy
// program whatever its thread count. Waits for CPUs the process's own
// threads outnumber are not the others'. None when the threads asked for
// less than half a CPU on average: too little to tell.
std::optional<double> shareOfMachine(double ran, double waited, double wallSeconds, double cpus);

// Readings taken in turn, and the fractions of the allowed CPUs they say the
// process can get.
class Meter {
public:
    struct Sample {
        Reading load;
        std::vector<ThreadTimes> threads;
        double cpus = 0; // the allowed CPUs, cut to the cgroups' quota
    };

    // Whether a sample at `wallSeconds` would measure: there is none yet,
    // or the last is a quarter second old or more.
    bool due(double wallSeconds) const;
    // Measures from the last sample to this one when the last is recent
    // enough; else starts again from this one (the share is unknown until
    // the next, unless the threads asked all along since the last, up to a
    // minute). Whether it measured.
    bool take(Sample sample);
    // The fraction other work left free, in (0, 1]; 1 before any measurement.
    double free() const { return free_; }
    // Of that, what other work did not want: the free fraction less the CPU
    // the process's threads waited for and did not get (what they took
    // there, other work wanted too), at least one CPU's part.
    double idle() const { return idle_; }
    // What the process can get: the larger of the free fraction and the
    // share the scheduler gave its threads, the last one that could tell
    // since the measurements started again, told for at most one core more
    // than the threads asked for.
    double available() const;
    // The fraction of the allowed CPUs a team of long steps may be sized for
    // (a whole encoder's matrix products, handed out in chunks as its
    // threads come free): as many threads as each still get half a CPU. The
    // scheduler shares the CPUs between groups before their threads, so
    // beside one busy program a team gets half the machine only with a
    // thread on every CPU, each running half the time. Told by the waits of
    // a thread that asked all along the last measurement (a lone thread
    // that slept between, as a model's load does, is favoured when it wakes
    // and its waits say too little); none when no thread did.
    std::optional<double> wideTeamFraction() const;

private:
    // The share the threads got over `span` seconds, told for at most one
    // core more than they asked for; none when they hardly asked.
    static std::optional<double> shareOver(const Sample& earlier, const Sample& later, double span);

    std::optional<Sample> last_;
    double free_ = 1.0;
    double idle_ = 1.0;
    std::optional<double> share_;
    std::optional<double> steady_; // the share told by threads that asked all along
};

// The fraction of the allowed CPUs other work left free, in (0, 1]: measured
// between this call and the last one at least a quarter second before (the
// answer before that is kept until then); a first call, or one whose last
// reading is no longer recent enough, measures over 100 ms. 1 when nothing
// can be read.
double freeFraction();

// Of the allowed CPUs, the fraction the process can get, from the same
// measurement: Meter::available.
double availableFraction();

// Of the allowed CPUs, the fraction no other work wanted, from the same
// measurement: Meter::idle.
double idleFraction();

// The cores the process can get now: its usable cores (affinity, cgroup
// quota; looked up again every few seconds) times availableFraction.
double coresNow();

// One team's threads when its budget of `budget` cores (all the teams it is
// shared with, at least `threads`) meets the `cores` the process can get:
// cut in proportion when the budget does not fit, at least 1 and at most
// `threads`.
int threadsFor(int threads, int budget, double cores);

// threadsFor with the cores the process can get now: the team for work
// started now.
int teamNow(int threads, int budget);

// The cores a team of long steps may be sized for now: the usable cores
// times Meter::wideTeamFraction, or all of them when other work keeps less
// than half a CPU busy. When no thread asked all along the last
// measurement, the calling thread asks for a CPU until one did (up to
// 0.6 s); none when that told nothing either.
std::optional<double> wideTeamCoresNow();

// The cores no other work wants now (idleFraction of the usable cores): what
// steps so short that their barriers come every few microseconds, such as a
// decoder's one token, are sized for. A thread that sleeps at such a
// barrier on a CPU it shares with another program waits for a slice
// (milliseconds) when it wakes, so the whole team runs slower than one
// thread would; on idle cores its threads meet no such wait.
double idleCoresNow();

} // namespace ostrel::CpuLoad
