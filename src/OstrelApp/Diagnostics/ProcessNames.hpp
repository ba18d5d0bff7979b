// The name a process gives itself in /proc/<pid>/comm, for the diagnostics
// window's holder rows (Linux has no "localized application name").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::ProcessNames {

// The comm text without its line break, cleaned of control characters and
// cut to ProcessIdentity's length; nothing once the process is gone, for an
// empty name or a pid at or below 0. procRoot is for tests.
std::optional<std::string> comm(int32_t pid, const std::filesystem::path& procRoot = "/proc");

} // namespace ostrel::ProcessNames
