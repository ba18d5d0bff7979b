// Makes thread creation fail in the calling process without touching its
// threads: the address-space limit is lowered to leave less than one thread
// stack free. Only for a death test's child process; never under a
// sanitizer, whose shadow mappings the limit breaks.
#pragma once

#include <sys/resource.h>

namespace ostrel::test {

// Lowers RLIMIT_AS to half a thread stack above what the process maps now,
// proved by a probe mapping of one stack (another thread's allocator may
// unmap between reading the size and setting the limit). Returns the
// previous limit, for setrlimit afterwards.
rlimit leaveLessThanOneThreadStack();

} // namespace ostrel::test
