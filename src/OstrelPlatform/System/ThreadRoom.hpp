// Whether this process may start more threads, asked before a thread, a
// lane or a runtime's team of threads is started. The kernel refuses a
// thread past RLIMIT_NPROC (every thread of the user counts) or past the
// pids limit of the process's cgroup (systemd's TasksMax), and some runtimes
// do not survive the refusal: libgomp ends the process, libtorch's pool
// waits for ever. So our code asks first and runs smaller.
//
// A Lease is room promised to threads about to start. Leases are counted
// against the room of later askers until they end, so two threads asking at
// once are never promised the same room; a lease whose threads have started
// says so (started), as the kernel counts those from then on.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::ThreadRoom {

// One limit on the threads that count against it: its size and how many
// threads count now.
struct Limit {
    long most = 0;
    long used = 0;
};

// Threads kept free for what starts without asking: a new link's reader
// and writer, so a client can still reach the service while a job runs.
inline constexpr int kept = 2;

// The room the tightest of `limits` leaves (never below 0); none when
// there is no limit.
std::optional<long> freeUnder(const std::vector<Limit>& limits);

// Of `wanted` threads (at least 0), how many fit when the kernel lets
// `free` more start (none: no limit), `promised` of them are leased to
// threads not started yet, and `kept` stay free.
int fit(int wanted, std::optional<long> free, long promised, int keep = kept);

// "max" or a count, as a cgroup's pids.max holds it; none for anything else.
std::optional<long> parsePidsMax(std::string_view text);

// The threads of the machine from /proc/loadavg's text (the count after the
// '/' of its fourth field); none when it does not parse.
std::optional<long> parseLoadavgThreads(std::string_view text);

// Where the count of the user's threads (RLIMIT_NPROC counts them all) comes
// from: `machine` every thread of the machine, one small read and never
// fewer than the user's; `user` the user's own, a read of every process's
// status file.
struct ThreadCounts {
    std::function<std::optional<long>()> machine;
    std::function<std::optional<long>()> user;
};

// The user's threads as far as a limit of `most` asked for `needed` more
// can tell: the machine's count while that leaves the room, else (near the
// limit) the user's own; none when neither can be read.
std::optional<long> userThreadsFor(long most, long needed, const ThreadCounts& counts);

// How many more threads the kernel lets this process start now: the
// user's RLIMIT_NPROC less the user's threads (not binding a privileged
// process), and the pids limit of the process's cgroup and of every cgroup
// above it less what each counts. None when nothing limits. With `needed`,
// the user's threads are counted one by one only when the room for that
// many is in doubt; the answer is then exact only below `needed`.
std::optional<long> freeNow();
std::optional<long> freeNow(long needed);

class Lease {
public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    // The threads this lease may start (0 to what was asked).
    int granted() const { return granted_; }
    // `count` of them started: the kernel counts those itself now.
    void started(int count);

private:
    friend Lease take(int wanted, int keep);
    explicit Lease(int granted) : granted_(granted), promised_(granted) {}
    void release();

    int granted_ = 0;
    int promised_ = 0;
};

// Room for up to `wanted` more threads, as much as fits now.
Lease take(int wanted, int keep = kept);

} // namespace ostrel::ThreadRoom
