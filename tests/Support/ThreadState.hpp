// Whether a thread of this process sleeps in a wait (a lock, a condition, a
// join), as the kernel shows it: how a test knows that a thread it started
// has reached the wait it is about, without a hook in the code under test.
#pragma once

#include <sys/types.h>

namespace ostrel::test {

// The calling thread's id, for sleeps() from another thread.
pid_t threadId();
// True while thread `id` of this process is asleep (state S).
bool sleeps(pid_t id);

} // namespace ostrel::test
