// The cores this process may run on: the CPUs of its affinity mask, counted
// once per physical core (hyperthread siblings share one), from sysfs, and no
// more than the CPU time its cgroups' quotas give it.
#pragma once

#include "OstrelPlatform/System/CgroupFolders.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace ostrel::CpuTopology {

// Physical cores among `allowed` CPUs, read from <cpuRoot>/cpuN/topology
// ("physical_package_id", "core_id"); a CPU without them counts as a core.
int physicalCores(const std::set<int>& allowed, const std::filesystem::path& cpuRoot);

// The cores a cgroup v2 "cpu.max" text ("QUOTA PERIOD" in microseconds, or
// "max PERIOD") gives; none for no quota or a text that does not parse.
std::optional<double> quotaOfCpuMax(std::string_view text);
// Likewise for cgroup v1's "cpu.cfs_quota_us" (-1 for none) and "cpu.cfs_period_us".
std::optional<double> quotaOfCfs(std::string_view quota, std::string_view period);

// The tightest quota of the cgroups in `hierarchies` and of every cgroup
// above each (a parent's quota binds its children); none when none has one.
std::optional<double> quotaCores(const std::vector<CgroupFolders::Hierarchy>& hierarchies);

// quotaCores of the calling process's cgroups.
std::optional<double> processQuotaCores();

// Physical cores of the calling process's affinity mask, cut to its cgroups'
// CPU quota rounded up (at least 1).
int usableCores();

} // namespace ostrel::CpuTopology
