// A sandbox's system-call filter for one thread: a seccomp filter that makes
// one call fail with an errno on the calling thread and on every thread and
// process it starts afterwards, as a sandbox refuses what it does not know
// (or an older kernel that lacks the call). The rest of the test program
// keeps the call. Irreversible: call it on a thread of the test's own.
#pragma once

namespace ostrel::test {

// False when no filter could be installed (no seccomp on this machine).
bool refuseOnThisThread(long syscallNumber, int error);

} // namespace ostrel::test
