#include "OstrelPlatform/System/CpuTopology.hpp"

#include "OstrelCore/Storage/FileIO.hpp"

#include <sched.h>

#include <charconv>
#include <string>
#include <thread>
#include <utility>

namespace ostrel::CpuTopology {
namespace {

std::optional<long> readNumber(const std::filesystem::path& file)
{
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

} // namespace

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
    return int(cores.size()) + unknown;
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
    if (allowed.empty())
        return int(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, physicalCores(allowed, "/sys/devices/system/cpu"));
}

} // namespace ostrel::CpuTopology
