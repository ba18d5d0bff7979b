// Process-wide settings of the machine-learning runtime, set once at start-up
// before the first model loads: the intra-op thread count of libtorch and of
// the BLAS it calls (OpenBLAS when installed).
#pragma once

#include <string>

namespace ostrel::ml::MLRuntime {

// Sets both thread counts (at least 1). Later calls change the counts again.
void configureThreads(int threads);
int threads();
// "openblas" when OpenBLAS answers, "unknown" otherwise.
std::string blasName();

} // namespace ostrel::ml::MLRuntime
