#pragma once

#include <optional>

#include <sys/types.h>

namespace ostrel::test {

// A process's user and system CPU seconds so far (its ended threads' too),
// from /proc/PID/stat; nothing when it is gone or the line cannot be read.
std::optional<double> cpuSeconds(pid_t pid);

} // namespace ostrel::test
