/*
 * Works out how many threads the process can keep busy. The CPUs in its affinity mask are reduced
 * to distinct (package, core) pairs read from sysfs, then capped by the smallest CPU quota found
 * in its cgroups and their ancestors. quotaOfCpuMax and quotaOfCfs only parse text. quotaCores
 * applies them to each folder from a process's cgroup up to its hierarchy's root. usableCores ties
 * these together and never returns less than 1.
 */
#include "OstrelPlatform/System/CpuTopology.hpp"

#include "OstrelCore/Storage/FileIO.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

namespace ostrel::CpuTopology {
namespace {

std::optional<long> readNumber(const std::filesystem::path& file)
{
    // Accepts a leading number followed by anything, such as the newline sysfs writes after it; a
    // file that cannot be read, or that starts with no digits, gives nothing.
    const auto text = FileIO::readBounded(file, 64);
    if (!text)
        return std::nullopt;
    long value = 0;
    const char* begin = text->data();
    const char* end = begin + text->size();
    const auto [at, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || at == begin)
        return std::nullopt;
    return value;
}

std::optional<long long> wholeNumber(std::string_view text)
{
    // Trailing newlines and spaces are trimmed, but what remains must be one whole number:
    // "100000\n" gives 100000, while "1e5" or "" give nothing.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    long long value = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || at != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<double> cores(std::optional<long long> quota, std::optional<long long> period)
{
    // A zero or negative quota or period means no limit, so cgroup v1's -1 gives nothing;
    // otherwise a quota of 150000 over a period of 100000 gives 1.5 cores.
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return std::nullopt;
    return double(*quota) / double(*period);
}

} // namespace

std::optional<double> quotaOfCpuMax(std::string_view text)
{
    const auto space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    // For "max 100000" the quota word is "max", which means unlimited, so there is no quota.
    const auto quota = text.substr(0, space);
    if (quota == "max")
        return std::nullopt;
    return cores(wholeNumber(quota), wholeNumber(text.substr(space + 1)));
}

std::optional<double> quotaOfCfs(std::string_view quota, std::string_view period)
{
    return cores(wholeNumber(quota), wholeNumber(period));
}

std::optional<double> quotaCores(const std::vector<CgroupFolders::Hierarchy>& hierarchies)
{
    std::optional<double> tightest;
    const auto take = [&](std::optional<double> quota) {
        if (quota)
            tightest = tightest ? std::min(*tightest, *quota) : *quota;
    };
    for (const auto& hierarchy : hierarchies)
        for (const auto& folder : CgroupFolders::upToRoot(hierarchy.folder, hierarchy.root)) {
            if (hierarchy.v1) {
                const auto quota = FileIO::readBounded(folder / "cpu.cfs_quota_us", 64);
                const auto period = FileIO::readBounded(folder / "cpu.cfs_period_us", 64);
                if (quota && period)
                    take(quotaOfCfs(*quota, *period));
            } else if (const auto max = FileIO::readBounded(folder / "cpu.max", 64)) {
                take(quotaOfCpuMax(*max));
            }
        }
    return tightest;
}

int physicalCores(const std::set<int>& allowed, const std::filesystem::path& cpuRoot)
{
    std::set<std::pair<long, long>> cores;
    int unknown = 0;
    for (const int cpu : allowed) {
        const auto topology = cpuRoot / ("cpu" + std::to_string(cpu)) / "topology";
        const auto package = readNumber(topology / "physical_package_id");
        const auto core = readNumber(topology / "core_id");
        if (package && core)
            cores.emplace(*package, *core);
        else
            ++unknown;
    }
    // Example: CPUs 0-3 as two cores with two siblings each give pairs (0,0),(0,0),(0,1),(0,1) and
    // a count of 2; a CPU whose topology files are missing adds 1 on its own.
    return int(cores.size()) + unknown;
}

std::optional<double> processQuotaCores()
{
    const auto self = FileIO::readBounded("/proc/self/cgroup", 4096);
    return self ? quotaCores(CgroupFolders::of(*self, "/sys/fs/cgroup", "cpu")) : std::nullopt;
}

int usableCores()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    std::set<int> allowed;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &mask))
                allowed.insert(cpu);
    }
    // When the affinity mask cannot be read, or is empty, the hardware thread count is used
    // instead, at least 1.
    int cores = allowed.empty() ? int(std::max(1u, std::thread::hardware_concurrency()))
                                : physicalCores(allowed, "/sys/devices/system/cpu");
    // A quota of 1.5 cores runs two threads three quarters of the time each.
    if (const auto quota = processQuotaCores())
        cores = std::min(cores, int(std::ceil(*quota - 1e-9)));
    return std::max(1, cores);
}

} // namespace ostrel::CpuTopology
