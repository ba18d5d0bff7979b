// Lets a process that is about to exit wait for file writes in progress, so an
// exit never leaves a temporary file half-written next to a session's files.
#pragma once

#include <chrono>

namespace ostrel::ExitBarrier {

// A write in progress. Once the barrier is closed, a new scope waits until
// the process has gone. Scopes nest: one opened on a thread that holds a
// scope already never waits, so a group of writes under one outer scope all
// finish or none of them starts.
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
// Whether closeAndWait was called: the process is on its way out.
bool closed();

} // namespace ostrel::ExitBarrier
