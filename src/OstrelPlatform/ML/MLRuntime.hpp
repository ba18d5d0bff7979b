// Process-wide settings of the machine-learning runtime, set once at start-up
// before the first model loads: the intra-op thread count of libtorch and of
// the BLAS it calls (OpenBLAS when installed). libtorch's own count stays 1,
// so that no thread's first work starts a pool; a worker thread sets its own
// team to its share of the cores, as far as the process may start threads.
#pragma once

#include <optional>
#include <string>

namespace ostrel::ml::MLRuntime {

// Sets the count threads start with (at least 1) and the calling thread's
// team, and answers the count set: fewer than asked when the process may not
// start that many threads (RLIMIT_NPROC).
// `reserve` threads the caller starts afterwards are left room for beside the
// runtime's own. Throws std::runtime_error when the runtime's threads (and
// the reserve) could not start at all. Later calls change the counts again.
int configureThreads(int threads, int reserve = 0);
// The intra-op count (at least 1) of libtorch, oneDNN and OpenBLAS for work
// started on the calling thread; other threads keep theirs. OpenMP keeps the
// count per thread, so two channels on two threads each get their own team.
// The team's workers must fit the room ThreadRoom gives (it stays promised
// to them until the thread's next call or its end): answers the count set,
// fewer than asked when the room is short.
int setThreadsForThisThread(int threads);
// A thread that never set its team gets a team of one before its first
// work: OpenMP gives it one thread per CPU (OpenBLAS and oneDNN start those
// on a thread's first product, without libtorch setting the count first),
// and libgomp ends the process when one of them cannot start.
void setTeamIfUnset();
// The count for work started on the calling thread.
int threads();

// Work inside the scope runs on the calling thread alone: products too small
// to share (a decoder's or joint's step), whose team would spend longer at
// its barriers than computing, most of all on a busy machine where it waits
// for members the kernel has not scheduled. The thread's team comes back at
// the end; the room promised to it stays promised throughout.
class OnCallingThread {
public:
    OnCallingThread();
    ~OnCallingThread();
    OnCallingThread(const OnCallingThread&) = delete;
    OnCallingThread& operator=(const OnCallingThread&) = delete;

private:
    int team_;
};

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
