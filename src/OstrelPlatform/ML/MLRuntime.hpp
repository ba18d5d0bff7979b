// Process-wide settings of the machine-learning runtime, set once at start-up
// before the first model loads: the intra-op thread count of libtorch and of
// the BLAS it calls (OpenBLAS when installed). A worker thread may narrow its
// own count to its share of the cores.
#pragma once

#include <optional>
#include <string>

namespace ostrel::ml::MLRuntime {

// Sets both thread counts (at least 1) and answers the count set: fewer than
// asked when the process may not start that many threads (RLIMIT_NPROC).
// `reserve` threads the caller starts afterwards are left room for beside the
// runtime's own. Throws std::runtime_error when the runtime's threads (and
// the reserve) could not start at all. Later calls change the counts again.
int configureThreads(int threads, int reserve = 0);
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

// The kernel set OpenBLAS runs float32 products on ("Haswell", "SkylakeX",
// ...: its pick for the CPU, or OPENBLAS_CORETYPE's); empty without OpenBLAS
// or the function.
std::string blasCore();

// Why this CPU, as far as the runtime may use it, has no bfloat16 kernels;
// none when it has. libtorch computes bfloat16 in oneDNN where the CPU has
// AVX-512 and emulates it elsewhere, about twenty times slower than float32;
// oneDNN held below AVX-512 (ONEDNN_MAX_CPU_ISA) refuses it outright. Asked
// of oneDNN itself with one bfloat16 linear layer; the answer is kept.
std::optional<std::string> bfloat16KernelsMissing();

} // namespace ostrel::ml::MLRuntime
