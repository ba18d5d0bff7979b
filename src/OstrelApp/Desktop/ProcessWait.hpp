// Waiting for another process to end (a relaunch waits for the instance it
// replaces) through a pidfd, so a reused process number cannot fool it.
#pragma once

#include <chrono>
#include <sys/types.h>

namespace ostrel::ProcessWait {

// True when the process has ended (or never existed), false after the timeout
// or when it cannot be watched.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout);

} // namespace ostrel::ProcessWait
