// Samples memory on Linux for the memory gate: available bytes from
// /proc/meminfo (or the process's cgroup headroom when smaller), pressure from
// the kernel's pressure stall information, footprint from the resident size.
// Never fails: unreadable sources give the snapshot's "unknown" values.
#pragma once

#include "OstrelCore/Memory/MemoryGate.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::LinuxMemoryProbe {

// Where the probe reads; tests point these at recorded fixtures.
struct Sources {
    std::filesystem::path meminfo = "/proc/meminfo";
    std::filesystem::path pressure = "/proc/pressure/memory";
    std::filesystem::path selfCgroup = "/proc/self/cgroup";
    std::filesystem::path cgroupRoot = "/sys/fs/cgroup";
    std::filesystem::path selfStatm = "/proc/self/statm";
};

MemorySnapshot snapshot();
MemorySnapshot snapshot(const Sources& sources);

// A "Name:   123 kB" field of /proc/meminfo, in bytes.
std::optional<std::uint64_t> meminfoField(std::string_view meminfo, std::string_view name);
// "full avg10" >= 10 % → critical, "some avg10" >= 10 % → warning, else normal.
MemoryPressure parsePressure(std::string_view psi);
// The least headroom (limit - usage) of the process's memory cgroup and its
// ancestors, cgroup v2 or v1; nothing when no limit is set. Usage leaves out
// the inactive file cache, which the kernel reclaims under the limit, as
// MemAvailable counts the machine's.
std::optional<std::uint64_t> cgroupHeadroom(const Sources& sources);

} // namespace ostrel::LinuxMemoryProbe
