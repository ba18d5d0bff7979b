/*
 * Counts how many more threads the kernel will let this process start and hands that room out as
 * leases. freeNow gathers one Limit for RLIMIT_NPROC (the user's threads against its soft limit)
 * and one for each cgroup pids limit up to the root, and freeUnder keeps the tightest. take fits a
 * request under that room, less what unfinished leases still promise and the kept threads. A
 * process-wide ledger (promisedNow under ledgerLock) grows in take and shrinks in Lease::started
 * and release, so promised room stays reserved until its threads start or the lease ends.
 */
#include "OstrelPlatform/System/ThreadRoom.hpp"

#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelPlatform/System/CgroupFolders.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>

namespace ostrel::ThreadRoom {
namespace {

namespace fs = std::filesystem;

std::optional<long> parseCount(std::string_view text)
{
    // from_chars does not skip leading whitespace, and /proc status values follow the colon after
    // a tab.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    long value = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text not starting with a digit, or a negative value, gives none; trailing text is ignored,
    // so "5 kB" reads as 5.
    if (error != std::errc() || at == text.data() || value < 0)
        return std::nullopt;
    return value;
}

std::optional<std::string> readSmall(const fs::path& file) { return FileIO::readBounded(file, 4096); }

// The value after "Name:" on its line of a /proc status text.
std::optional<long> statusField(std::string_view status, std::string_view name)
{
    size_t at = 0;
    while (at < status.size()) {
        size_t end = status.find('\n', at);
        if (end == std::string_view::npos)
            end = status.size();
        const std::string_view line = status.substr(at, end - at);
        // The colon check stops a longer field name that merely begins with `name` from matching;
        // parseCount then reads only the first number of the line.
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
            return parseCount(line.substr(name.size() + 1));
        at = end + 1;
    }
    return std::nullopt;
}

// Threads of processes whose real user is `uid`, as the kernel counts them
// against RLIMIT_NPROC; none when /proc cannot be listed.
std::optional<long> threadsOfUser(uid_t uid)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    long count = 0;
    while (const dirent* entry = ::readdir(proc)) {
        // Only entries starting with a digit are processes; names such as "self" are skipped.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const auto status = readSmall(fs::path("/proc") / entry->d_name / "status");
        if (!status)
            continue; // ended meanwhile
        const auto real = statusField(*status, "Uid"); // real, effective, saved, filesystem
        // A status without a Threads line still counts as one thread.
        if (real && uid_t(*real) == uid)
            count += statusField(*status, "Threads").value_or(1);
    }
    ::closedir(proc);
    return count;
}

std::optional<long> threadsOfMachine()
{
    const auto text = readSmall("/proc/loadavg");
    return text ? parseLoadavgThreads(*text) : std::nullopt;
}

std::optional<Limit> nprocLimit(long needed)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // The kernel does not hold a privileged process to it.
    if (::geteuid() == 0)
        return std::nullopt;
    // Capping at 2^40 keeps the limit inside long's range before the conversion.
    const long most = long(std::min<rlim_t>(limit.rlim_cur, rlim_t(1) << 40));
    const auto used = userThreadsFor(most, needed, {threadsOfMachine, [] { return threadsOfUser(::getuid()); }});
    if (!used)
        return std::nullopt;
    return Limit{most, *used};
}

void cgroupLimits(std::vector<Limit>& out)
{
    const auto text = readSmall("/proc/self/cgroup");
    if (!text)
        return;
    for (const auto& cgroup : CgroupFolders::of(*text, "/sys/fs/cgroup", "pids"))
        for (const fs::path& folder : CgroupFolders::upToRoot(cgroup.folder, cgroup.root)) {
            const auto most = readSmall(folder / "pids.max");
            const auto current = readSmall(folder / "pids.current");
            // A cgroup whose pids.max is "max" adds no limit, but the folders above it are still
            // read.
            if (most && current)
                if (const auto limit = parsePidsMax(*most))
                    if (const auto used = parseCount(*current))
                        out.push_back({*limit, *used});
        }
}

std::mutex ledgerLock;
// Threads granted by leases and not yet started or released.
long promisedNow = 0; // guarded by ledgerLock

} // namespace

std::optional<long> freeUnder(const std::vector<Limit>& limits)
{
    std::optional<long> least;
    for (const auto& limit : limits) {
        // A limit already exceeded gives 0 room, never a negative one.
        const long room = std::max(0L, limit.most - limit.used);
        least = least ? std::min(*least, room) : room;
    }
    return least;
}

int fit(int wanted, std::optional<long> free, long promised, int keep)
{
    wanted = std::max(0, wanted);
    if (!free)
        return wanted;
    // Example: free 10, promised 3, keep 2 leaves 5, so wanting 8 grants 5 and wanting 4 grants 4;
    // free 4 leaves -1, clamped to 0.
    const long left = *free - std::max(0L, promised) - std::max(0, keep);
    return int(std::clamp<long>(left, 0, wanted));
}

std::optional<long> parsePidsMax(std::string_view text)
{
    // Stripping the trailing newline lets "max\n" compare equal to "max".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    if (text == "max")
        return std::nullopt;
    return parseCount(text);
}

std::optional<long> parseLoadavgThreads(std::string_view text)
{
    // "0.20 0.18 0.12 1/80 11206": runnable/all threads in the fourth field.
    for (int field = 0; field < 3; ++field) {
        const auto space = text.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        // For "0.20 0.18 0.12 1/80 11206" the text is now "1/80 11206"; parseCount reads 80 and
        // stops at the space.
        text.remove_prefix(space + 1);
    }
    const auto slash = text.find('/');
    // A space before the slash means the fourth field had no '/', so the slash found belongs to no
    // field.
    if (slash == std::string_view::npos || text.substr(0, slash).find(' ') != std::string_view::npos)
        return std::nullopt;
    return parseCount(text.substr(slash + 1));
}

std::optional<long> userThreadsFor(long most, long needed, const ThreadCounts& counts)
{
    if (const auto machine = counts.machine ? counts.machine() : std::nullopt)
        if (*machine <= most && std::max(0L, needed) <= most - *machine)
            return machine;
    return counts.user ? counts.user() : std::nullopt;
}

// With needed at long's maximum the machine count can never show enough room, so the user's own
// count is always asked for.
std::optional<long> freeNow() { return freeNow(std::numeric_limits<long>::max()); }

std::optional<long> freeNow(long needed)
{
    std::vector<Limit> limits;
    if (const auto nproc = nprocLimit(needed))
        limits.push_back(*nproc);
    cgroupLimits(limits);
    return freeUnder(limits);
}

Lease::Lease(Lease&& other) noexcept : granted_(other.granted_), promised_(other.promised_)
{
    // Zeroing the source keeps its destructor from returning the moved promise a second time.
    other.granted_ = other.promised_ = 0;
}

Lease& Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        // The lease being overwritten gives back its own unstarted promise first.
        release();
        granted_ = other.granted_;
        promised_ = other.promised_;
        other.granted_ = other.promised_ = 0;
    }
    return *this;
}

Lease::~Lease() { release(); }

void Lease::started(int count)
{
    // The clamp keeps a count below 0 or above what is still promised from skewing the ledger.
    count = std::clamp(count, 0, promised_);
    std::lock_guard guard(ledgerLock);
    promised_ -= count;
    promisedNow -= count;
}

void Lease::release()
{
    // An empty or moved-from lease returns without taking the lock.
    if (promised_ == 0)
        return;
    std::lock_guard guard(ledgerLock);
    promisedNow -= promised_;
    promised_ = 0;
}

Lease take(int wanted, int keep)
{
    // A request for nothing gets an empty lease without reading /proc or touching the ledger.
    if (wanted <= 0)
        return Lease();
    std::lock_guard guard(ledgerLock);
    // Counted under the lock: a lease taken meanwhile would not be seen.
    // Every lease asks (each window, each Whisper call): the user's threads
    // are counted one by one only when the machine's leave the room in doubt.
    const long needed = long(wanted) + promisedNow + std::max(0, keep);
    const int granted = fit(wanted, freeNow(needed), promisedNow, keep);
    // The grant enters the ledger before the lock is released, so the next taker subtracts it.
    promisedNow += granted;
    return Lease(granted);
}

} // namespace ostrel::ThreadRoom
