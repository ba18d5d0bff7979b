// Lets a process that is about to exit wait for file writes in progress, so an
// exit never leaves a temporary file half-written next to a session's files.
#pragma once

#include <chrono>
#include <stdexcept>

namespace ostrel::ExitBarrier {

// A write in progress. Once the barrier is closed, a new scope waits until
// the process has gone. Scopes nest: one opened on a thread that holds a
// scope already never waits, so a group of writes under one outer scope all
// finish or none of them starts, unless the exit stops waiting for it
// (gaveUp): then the group may be cut anywhere.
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
// Whether a closeAndWait gave up on writes still under way: a group that is
// running now may be cut anywhere by the exit, so it must not be reported
// as whole, even when its own writes all return.
bool gaveUp();

// Thrown by a group of writes that finds the barrier gave up on it.
class GaveUp : public std::runtime_error {
public:
    GaveUp() : std::runtime_error("the service is exiting and did not wait for these writes") {}
};

} // namespace ostrel::ExitBarrier
