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
#include <filesystem>
#include <mutex>
#include <system_error>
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

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The process's usable cores and its cgroups' CPU quota, looked up again
// every few seconds (a quota may change while the service runs).
struct Capacity {
    int usableCores = 1;
    std::optional<double> quotaCores;
};

Capacity capacity()
{
    static std::mutex lock;
    static std::optional<Capacity> known;
    static auto lookedUp = std::chrono::steady_clock::time_point();
    std::lock_guard guard(lock);
    const auto now = std::chrono::steady_clock::now();
    if (!known || now - lookedUp > std::chrono::seconds(5)) {
        known = Capacity{CpuTopology::usableCores(), CpuTopology::processQuotaCores()};
        lookedUp = now;
    }
    return *known;
}

std::optional<Meter::Sample> sample()
{
    auto load = read();
    if (!load)
        return std::nullopt;
    const auto quota = capacity().quotaCores;
    const double cpus = quota ? std::min(double(load->cpus), *quota) : double(load->cpus);
    return Meter::Sample{*load, threadTimes(), cpus};
}

struct Fractions {
    double free = 1.0;
    double available = 1.0;
    double idle = 1.0;
    std::optional<double> wide;
};

// The one meter of the process, brought up to date when a measurement is due.
Fractions measuredNow()
{
    static std::mutex lock;
    static Meter meter;
    std::lock_guard guard(lock);
    const auto fractions = [&] {
        return Fractions{meter.free(), meter.available(), meter.idle(), meter.wideTeamFraction()};
    };
    // Asked before every window and every turn: /proc is read only when a
    // new measurement is due.
    if (!meter.due(steadySeconds()))
        return fractions();
    auto now = sample();
    if (!now || meter.take(std::move(*now)))
        return fractions();
    // A first measurement, or one after a pause: over the next 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto after = sample())
        meter.take(std::move(*after));
    return fractions();
}

// Each thread of `later` with what it ran and waited since `earlier`.
template <typename Visit>
void sinceEarlier(const std::vector<ThreadTimes>& earlier, const std::vector<ThreadTimes>& later, Visit visit)
{
    for (const auto& thread : later) {
        const auto before = std::lower_bound(earlier.begin(), earlier.end(), thread.tid,
                                             [](const ThreadTimes& t, int tid) { return t.tid < tid; });
        const bool same = before != earlier.end() && before->tid == thread.tid
            && before->ranSeconds <= thread.ranSeconds && before->waitedSeconds <= thread.waitedSeconds;
        visit(thread.ranSeconds - (same ? before->ranSeconds : 0.0),
              thread.waitedSeconds - (same ? before->waitedSeconds : 0.0));
    }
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
    r.wallSeconds = steadySeconds();
    const auto busy = busySeconds(*text, allowedCpus(), sysconf(_SC_CLK_TCK));
    if (!busy || busy->second == 0)
        return std::nullopt;
    r.busySeconds = busy->first;
    r.cpus = busy->second;
    return r;
}

bool recentEnough(double ageSeconds) { return ageSeconds >= 0 && ageSeconds <= 2.0; }

std::optional<std::pair<double, double>> schedstatSeconds(std::string_view text)
{
    const auto ran = number(text);
    const auto waited = ran ? number(text) : std::nullopt;
    if (!waited || (!text.empty() && text.front() != ' ' && text.front() != '\n'))
        return std::nullopt;
    return std::pair{double(*ran) * 1e-9, double(*waited) * 1e-9};
}

std::vector<ThreadTimes> threadTimes()
{
    std::vector<ThreadTimes> threads;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::string_view rest = name;
        const auto tid = number(rest);
        if (!tid || !rest.empty() || *tid > 1 << 30)
            continue;
        // A thread that ended meanwhile has no file any more.
        const auto text = FileIO::readBounded(it->path() / "schedstat", 256);
        if (const auto times = text ? schedstatSeconds(*text) : std::nullopt)
            threads.push_back({int(*tid), times->first, times->second});
    }
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.tid < b.tid; });
    return threads;
}

std::pair<double, double> ranAndWaited(const std::vector<ThreadTimes>& earlier, const std::vector<ThreadTimes>& later)
{
    double ran = 0;
    double waited = 0;
    sinceEarlier(earlier, later, [&](double r, double w) {
        ran += r;
        waited += w;
    });
    return {ran, waited};
}

int threadsAsking(const std::vector<ThreadTimes>& earlier, const std::vector<ThreadTimes>& later, double seconds)
{
    int asking = 0;
    sinceEarlier(earlier, later, [&](double r, double w) { asking += r + w >= seconds; });
    return asking;
}

std::optional<double> shareOfMachine(double ran, double waited, double wallSeconds, double cpus)
{
    if (!(wallSeconds > 0.05) || !(cpus > 0) || !(ran > 0) || !(waited >= 0))
        return std::nullopt;
    const double got = ran / wallSeconds;
    const double asked = (ran + waited) / wallSeconds;
    if (!(asked >= 0.5) || !std::isfinite(asked))
        return std::nullopt;
    const double others = std::max(0.0, cpus * (1.0 / got - 1.0 / std::min(asked, cpus)));
    return 1.0 / (1.0 + others);
}

bool Meter::due(double wallSeconds) const
{
    return !last_ || !(wallSeconds - last_->load.wallSeconds >= 0 && wallSeconds - last_->load.wallSeconds < 0.25);
}

bool Meter::take(Sample sample)
{
    const double span = last_ ? sample.load.wallSeconds - last_->load.wallSeconds : -1.0;
    const bool measures = last_ && recentEnough(span);
    // A thread that asked all along (up to a minute) was not paused, only slow.
    const bool askedAllAlong
        = last_ && span > 0 && span <= 60 && threadsAsking(last_->threads, sample.threads, 0.9 * span) > 0;
    steady_.reset();
    if (askedAllAlong) {
        const auto [ran, waited] = ranAndWaited(last_->threads, sample.threads);
        steady_ = shareOfMachine(ran, waited, span, sample.cpus);
    }
    if (measures) {
        const double cpus = double(std::max(1, sample.load.cpus));
        free_ = std::max(1.0 - othersFraction(last_->load, sample.load), 1.0 / cpus);
        const auto [ran, waited] = ranAndWaited(last_->threads, sample.threads);
        const double lost = std::max(0.0, std::min((ran + waited) / span, cpus) - ran / span);
        idle_ = std::max(free_ - lost / cpus, 1.0 / cpus);
        if (const auto share = shareOver(*last_, sample, span))
            share_ = share;
    } else {
        // After a pause the work that comes may meet another machine. A
        // thread that asked all along was not paused, only slow: a window on
        // one thread beside a busy program that comes back after seconds
        // still tells the share its threads got, and the team grows from it.
        share_.reset();
        if (askedAllAlong)
            share_ = shareOver(*last_, sample, span);
    }
    last_ = std::move(sample);
    return measures;
}

std::optional<double> Meter::shareOver(const Sample& earlier, const Sample& later, double span)
{
    const auto [ran, waited] = ranAndWaited(earlier.threads, later.threads);
    // A span in which the threads hardly asked tells nothing. The waits of
    // the threads that asked speak for as many threads, and one more: a
    // lone thread the scheduler let run beside a busy machine (a model's
    // load) says nothing of a team of eight, which would then stall at
    // every barrier. A team grows a thread a measurement while its threads
    // meet no wait. Its size is the threads that asked for a quarter of the
    // span or more: whisper.cpp's team rests while one thread samples
    // tokens, and its average ask alone would hold the team below the share
    // it gets.
    const double team
        = std::max((ran + waited) / span, double(threadsAsking(earlier.threads, later.threads, span / 4)));
    const auto share = shareOfMachine(ran, waited, span, later.cpus);
    if (!share)
        return std::nullopt;
    return std::min(*share, (team + 1.0) / later.cpus);
}

double Meter::available() const { return std::max(free_, share_.value_or(0.0)); }

std::optional<double> Meter::wideTeamFraction() const
{
    if (!steady_)
        return std::nullopt;
    // The share 1/(K + 1) says K busy groups; N threads each get M/(M + K·N)
    // of a CPU, half or more while N is at most M/K.
    const double others = 1.0 / std::max(*steady_, 1e-6) - 1.0;
    return others <= 1.0 ? 1.0 : 1.0 / others;
}

double freeFraction() { return measuredNow().free; }

double availableFraction() { return measuredNow().available; }

double idleFraction() { return measuredNow().idle; }

int threadsFor(int threads, int budget, double cores)
{
    threads = std::max(1, threads);
    budget = std::max(threads, budget);
    const double fits = std::min(1.0, std::max(0.0, cores) / double(budget));
    return std::clamp(int(std::lround(double(threads) * fits)), 1, threads);
}

double coresNow() { return availableFraction() * double(capacity().usableCores); }

int teamNow(int threads, int budget) { return threadsFor(threads, budget, coresNow()); }

std::optional<double> wideTeamCoresNow()
{
    const double usable = double(capacity().usableCores);
    auto now = measuredNow();
    // Other work that leaves nearly every CPU free: nothing to ask about.
    if ((1.0 - now.free) * usable < 0.5)
        return usable;
    // Nothing asked all along the last measurement (a stretch starts after
    // the spectrogram's threads ended): the calling thread asks for a CPU
    // until the next measurements are taken, a quarter second each.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (!now.wide && std::chrono::steady_clock::now() < until)
        now = measuredNow();
    if (!now.wide)
        return std::nullopt;
    return *now.wide * usable;
}

double idleCoresNow() { return idleFraction() * double(capacity().usableCores); }

} // namespace ostrel::CpuLoad
