// Lets a process that is about to exit wait for file writes in progress, so an
// exit never leaves a temporary file half-written next to a session's files.
#pragma once

#include <chrono>

namespace ostrel::ExitBarrier {

// A write in progress. Once the barrier is closed, a new scope waits until
// the process has gone.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Admits no new writes and waits, at most `limit`, for those under way.
// Returns whether all of them finished.
bool closeAndWait(std::chrono::milliseconds limit);

} // namespace ostrel::ExitBarrier
