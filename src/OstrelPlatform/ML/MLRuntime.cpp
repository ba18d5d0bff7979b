#include "OstrelPlatform/ML/MLRuntime.hpp"

#include <ATen/Parallel.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

namespace ostrel::ml::MLRuntime {
namespace {

// OpenBLAS is reached through whatever libblas.so.3 the system chose, so its
// extension functions are looked up at run time instead of linked.
void (*openblasSetThreads())(int)
{
    return reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
}

} // namespace

void configureThreads(int threads)
{
    threads = std::max(1, threads);
    static std::once_flag interop;
    std::call_once(interop, [] {
        try {
            at::set_num_interop_threads(1);
        } catch (const std::exception&) {
            // Already running inter-op work; the pool keeps its size.
        }
    });
    at::set_num_threads(threads);
    if (auto set = openblasSetThreads())
        set(threads);
}

int threads()
{
    return at::get_num_threads();
}

std::string blasName()
{
    return openblasSetThreads() ? "openblas" : "unknown";
}

} // namespace ostrel::ml::MLRuntime
