#include "OstrelPlatform/System/CpuLoad.hpp"

#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelPlatform/System/CpuTopology.hpp"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace ostrel::CpuLoad {
namespace {

std::optional<long long> number(std::string_view& rest)
{
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    long long value = 0;
    const auto [at, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || at == rest.data() || value < 0)
        return std::nullopt;
    rest.remove_prefix(std::size_t(at - rest.data()));
    return value;
}

std::set<int> allowedCpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    std::set<int> allowed;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &mask))
                allowed.insert(cpu);
    return allowed;
}

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace

std::optional<std::pair<double, int>> busySeconds(std::string_view text, const std::set<int>& allowed,
                                                  long ticksPerSecond)
{
    if (ticksPerSecond <= 0)
        return std::nullopt;
    double busy = 0; // in double: a damaged line's huge fields must not overflow
    int found = 0;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue; // the "cpu" total and the other lines
        line.remove_prefix(3);
        const auto cpu = number(line);
        if (!cpu)
            return std::nullopt;
        if (!allowed.contains(int(std::min<long long>(*cpu, 1 << 20))))
            continue;
        long long fields[8] = {};
        for (auto& field : fields) {
            const auto value = number(line);
            if (!value)
                return std::nullopt;
            field = *value;
        }
        // user nice system idle iowait irq softirq steal: all but idle, iowait
        // and nice (niced work yields its cores to ours).
        busy += double(fields[0]) + double(fields[2]) + double(fields[5]) + double(fields[6]) + double(fields[7]);
        ++found;
    }
    return std::pair{busy / double(ticksPerSecond), found};
}

double othersFraction(const Reading& earlier, const Reading& later)
{
    const double wall = later.wallSeconds - earlier.wallSeconds;
    const int cpus = std::min(earlier.cpus, later.cpus);
    if (!(wall > 0.05) || cpus <= 0)
        return 0;
    const double others = (later.busySeconds - earlier.busySeconds) - (later.ownSeconds - earlier.ownSeconds);
    return std::clamp(others / (wall * cpus), 0.0, 1.0);
}

std::optional<Reading> read()
{
    const auto text = FileIO::readBounded("/proc/stat", 4 << 20);
    if (!text)
        return std::nullopt;
    Reading r;
    r.ownSeconds = processSeconds();
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const auto busy = busySeconds(*text, allowedCpus(), sysconf(_SC_CLK_TCK));
    if (!busy || busy->second == 0)
        return std::nullopt;
    r.busySeconds = busy->first;
    r.cpus = busy->second;
    return r;
}

bool recentEnough(double ageSeconds) { return ageSeconds >= 0 && ageSeconds <= 2.0; }

double freeFraction()
{
    static std::mutex lock;
    static std::optional<Reading> last;
    static double fraction = 1.0;
    std::lock_guard guard(lock);
    // Asked before every window and every turn: /proc/stat is read only when
    // a new measurement is due.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (last && wall - last->wallSeconds >= 0 && wall - last->wallSeconds < 0.25)
        return fraction;
    const auto measured = [&](const Reading& earlier, const Reading& later) {
        fraction = std::max(1.0 - othersFraction(earlier, later), 1.0 / double(std::max(1, later.cpus)));
        last = later;
        return fraction;
    };
    const auto now = read();
    if (!now)
        return fraction;
    if (!last || !recentEnough(now->wallSeconds - last->wallSeconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto after = read();
        return after ? measured(*now, *after) : fraction;
    }
    if (now->wallSeconds - last->wallSeconds >= 0.25)
        return measured(*last, *now);
    return fraction;
}

int threadsFor(int threads, int budget, double freeCores)
{
    threads = std::max(1, threads);
    budget = std::max(threads, budget);
    const double fits = std::min(1.0, std::max(0.0, freeCores) / double(budget));
    return std::clamp(int(std::lround(double(threads) * fits)), 1, threads);
}

double freeCores()
{
    static std::mutex lock;
    static int cores = 0;
    static auto lookedUp = std::chrono::steady_clock::time_point();
    int usable = 0;
    {
        std::lock_guard guard(lock);
        const auto now = std::chrono::steady_clock::now();
        if (cores == 0 || now - lookedUp > std::chrono::seconds(5)) {
            cores = CpuTopology::usableCores();
            lookedUp = now;
        }
        usable = cores;
    }
    return freeFraction() * double(usable);
}

int teamNow(int threads, int budget) { return threadsFor(threads, budget, freeCores()); }

} // namespace ostrel::CpuLoad
