// Process-wide settings of the machine-learning runtime, set once at start-up
// before the first model loads: the intra-op thread count of libtorch and of
// the BLAS it calls (OpenBLAS when installed). A worker thread may narrow its
// own count to its share of the cores.
#pragma once

#include <string>

namespace ostrel::ml::MLRuntime {

// Sets both thread counts (at least 1). Later calls change the counts again.
void configureThreads(int threads);
// The intra-op count (at least 1) of libtorch, oneDNN and OpenBLAS for work
// started on the calling thread; other threads keep theirs. OpenMP keeps the
// count per thread, so two channels on two threads each get their own team.
void setThreadsForThisThread(int threads);
// The count for work started on the calling thread.
int threads();
// The process-wide count: the last configureThreads, else the runtime's
// default; what a thread starts with, whatever any thread narrowed its own to.
int configuredThreads();
// "openblas-openmp", "openblas-pthread" or "openblas-serial" for the OpenBLAS
// build loaded, "openblas" when it does not say, "unknown" without OpenBLAS.
std::string blasName();

} // namespace ostrel::ml::MLRuntime
