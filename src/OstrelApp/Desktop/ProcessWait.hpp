// Waiting for another process to end (a relaunch waits for the instance it
// replaces) through a pidfd, so a reused process number cannot fool it.
#pragma once

#include <chrono>
#include <functional>
#include <sys/types.h>

namespace ostrel::ProcessWait {

// True when the process has ended (or never existed), false after the timeout,
// when it cannot be watched, or when `stop` (asked every 50 ms) says so.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, const std::function<bool()>& stop = nullptr);

} // namespace ostrel::ProcessWait
