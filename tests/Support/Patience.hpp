// How long a test waits for what it expects (a process's exit, a window, a
// name on the bus, a file, another thread's answer) before it calls it lost.
// One bound for every such wait, set once in tests/CMakeLists.txt, where each
// CTest entry's limit is checked to leave room for it. It fits a machine whose
// every CPU also runs four busy threads of other programs: a sound build never
// fails on it, and a hang still fails, only later.
#pragma once

#include <chrono>

namespace ostrel::test {

std::chrono::seconds patience();
// The same, for Qt's waits that take milliseconds as an int.
int patienceMs();

} // namespace ostrel::test
