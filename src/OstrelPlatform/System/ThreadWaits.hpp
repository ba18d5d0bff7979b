// How the threads of a compute team wait for each other. libgomp (libtorch's
// OpenMP runtime, which oneDNN, OpenBLAS's OpenMP build and ggml's CPU back
// end share) spins about 3 ms at every barrier and at the end of every
// parallel region before it sleeps: on a busy machine a team of threads then
// burns its cores waiting for members the kernel has not scheduled, and takes
// them from the user's other work. A short spin keeps the quiet speed of
// small parallel regions and bounds the waste. libgomp reads its settings
// from the environment once, when it is loaded (before main for a program
// that links libtorch), so they are set before a program starts, or the
// program starts again with them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ostrel::ThreadWaits {

// The environment settings (name, value) of the wait; tests run with the same.
const std::vector<std::pair<std::string, std::string>>& settings();

// Sets the settings in this process's environment, for the programs it starts,
// unless the user set how OpenMP waits (OMP_WAIT_POLICY, GOMP_SPINCOUNT).
// Answers whether it set any. Only for a program with no other thread yet.
bool setForChildren();

// In a program whose OpenMP runtime is loaded without the settings, sets them
// and runs the program again (the same process: its pid, open files and
// arguments stay) from /proc/self/exe; returns when they were there or the
// user chose otherwise, when no OpenMP runtime is loaded, or when the
// program cannot start again (it then runs on with the runtime's own waits).
// Call first in main, before any thread starts.
void restartIfSpinning(char** argv);

} // namespace ostrel::ThreadWaits
