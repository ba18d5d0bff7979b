#include "OstrelPlatform/ML/MLRuntime.hpp"

#include <ATen/Parallel.h>
#include <ATen/ops/mkldnn_linear.h>
#include <torch/types.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace ostrel::ml::MLRuntime {
namespace {

// OpenBLAS and the OpenMP runtime are reached through whatever libraries
// libtorch loaded, so their functions are looked up at run time instead of linked.
template <class F>
F* lookUp(const char* name)
{
    return reinterpret_cast<F*>(dlsym(RTLD_DEFAULT, name));
}

auto* openblasSetThreads() { return lookUp<void(int)>("openblas_set_num_threads"); }

// 0 sequential, 1 pthread, 2 OpenMP; -1 without OpenBLAS or the function.
int openblasParallel()
{
    auto* get = lookUp<int()>("openblas_get_parallel");
    return get ? get() : -1;
}

std::atomic<int> configured{0};

} // namespace

void configureThreads(int threads)
{
    threads = std::max(1, threads);
    configured.store(threads);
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

void setThreadsForThisThread(int threads)
{
    threads = std::max(1, threads);
    // libtorch sets a thread's OpenMP count from its process-wide one on the
    // thread's first parallel work; that has to happen before, not after.
    (void)at::get_num_threads();
    if (auto set = lookUp<void(int)>("omp_set_num_threads"))
        set(threads);
    // OpenBLAS's OpenMP build follows the caller's OpenMP count; the others
    // have one process-wide count.
    if (openblasParallel() != 2)
        if (auto set = openblasSetThreads())
            set(threads);
}

int threads()
{
    return at::get_num_threads();
}

int configuredThreads()
{
    if (const int n = configured.load(); n > 0)
        return n;
    // A thread that never narrowed its count starts with the runtime's default.
    static const int fallback = [] {
        int n = 1;
        std::thread([&n] { n = at::get_num_threads(); }).join();
        return std::max(1, n);
    }();
    return fallback;
}

std::string blasName()
{
    switch (openblasParallel()) {
    case 0: return "openblas-serial";
    case 1: return "openblas-pthread";
    case 2: return "openblas-openmp";
    default: return openblasSetThreads() ? "openblas" : "unknown";
    }
}

std::optional<std::string> bfloat16KernelsMissing()
{
    static const std::optional<std::string> missing = []() -> std::optional<std::string> {
        try {
            // Large enough for every path, as libtorch sends only larger
            // products to oneDNN.
            const auto x = torch::ones({64, 64}, torch::kBFloat16);
            const auto w = torch::ones({64, 64}, torch::kBFloat16);
            c10::InferenceMode inference;
            const auto y = at::mkldnn_linear(x.to_mkldnn(), w).to_dense();
            if (y.scalar_type() != torch::kBFloat16 || y[0][0].item<float>() != 64.0f)
                return "oneDNN's bfloat16 linear layer answered wrongly";
            return std::nullopt;
        } catch (const std::exception& e) {
            std::string text = e.what();
            // libtorch appends a stack trace after the first line.
            return text.substr(0, text.find('\n'));
        }
    }();
    return missing;
}

} // namespace ostrel::ml::MLRuntime
