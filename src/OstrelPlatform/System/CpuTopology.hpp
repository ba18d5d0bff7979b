// The cores this process may run on: the CPUs of its affinity mask, counted
// once per physical core (hyperthread siblings share one), from sysfs.
#pragma once

#include <filesystem>
#include <set>

namespace ostrel::CpuTopology {

// Physical cores among `allowed` CPUs, read from <cpuRoot>/cpuN/topology
// ("physical_package_id", "core_id"); a CPU without them counts as a core.
int physicalCores(const std::set<int>& allowed, const std::filesystem::path& cpuRoot);

// Physical cores of the calling process's affinity mask (at least 1).
int usableCores();

} // namespace ostrel::CpuTopology
