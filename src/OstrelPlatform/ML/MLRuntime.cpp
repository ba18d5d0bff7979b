#include "OstrelPlatform/ML/MLRuntime.hpp"

#include "OstrelPlatform/System/ThreadRoom.hpp"

#include <ATen/Parallel.h>
#include <ATen/ops/mkldnn_linear.h>
#include <torch/types.h>

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
// The count libtorch's own pool was last sized to; 0 before the first.
std::atomic<int> poolThreads{0};

// The threads of this process the kernel lists; 0 when /proc cannot tell.
int liveThreads()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks))
        count += entry->d_name[0] != '.';
    ::closedir(tasks);
    return count;
}

// How many of `wanted` threads can live at once now (the kernel's process
// limit, memory for stacks). They are ended before this returns, and gone
// from the kernel's count: a thread is counted a little past its join.
int startableThreads(int wanted)
{
    struct Door {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    } door;
    const auto wait = [](void* arg) -> void* {
        auto& d = *static_cast<Door*>(arg);
        std::unique_lock guard(d.lock);
        d.opened.wait(guard, [&] { return d.open; });
        return nullptr;
    };
    const int before = liveThreads();
    std::vector<pthread_t> started;
    for (int i = 0; i < wanted; ++i) {
        pthread_t thread;
        // Default stacks, as the pool's: a small one may not hold the
        // libraries' thread-local storage.
        if (pthread_create(&thread, nullptr, wait, &door) != 0)
            break;
        started.push_back(thread);
    }
    {
        std::lock_guard guard(door.lock);
        door.open = true;
    }
    door.opened.notify_all();
    for (pthread_t thread : started)
        pthread_join(thread, nullptr);
    // Bounded: a thread another part of the process starts meanwhile keeps
    // the count up for good, and start-up must not wait on it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (liveThreads() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return int(started.size());
}

// Workers libtorch's pool has at once while it moves from `from` threads to
// `to`: every resize, even to the same count, makes the new pool before it
// ends the old one.
int poolWorkersDuring(int from, int to) { return (from - 1) + (to - 1); }

// The room promised to the workers of this thread's team, and whether the
// thread ever set its team.
thread_local ThreadRoom::Lease teamRoom;
thread_local bool teamSet = false;

} // namespace

int configureThreads(int threads, int reserve)
{
    threads = std::max(1, threads);
    reserve = std::max(0, reserve);
    // libtorch's count is what every new thread sets its team and pool to on
    // its first work: a pool of more than one thread would be made again by
    // each channel and lane, and made for ever where a worker cannot start.
    // It stays 1 (the pool then has no workers); a thread's team grows only
    // through setThreadsForThisThread, which asks for the room first. The
    // pool starts with one thread per processor unless its size flag says
    // otherwise before it is first made, so the first resize is checked with
    // the kernel before it is made.
    int from = poolThreads.load();
    if (from == 0) {
        if (auto* size = lookUp<std::int32_t>("_ZN3fLI22FLAGS_pthreadpool_sizeE")) {
            *size = 1;
            from = 1;
        } else {
            from = std::max(1, int(std::thread::hardware_concurrency()));
        }
    }
    // The most threads alive at once: the old and new pools during the
    // resize, then a team of `to` beside the reserve.
    const auto needed = [&](int to) { return std::max(poolWorkersDuring(from, 1), (to - 1) + reserve); };
    const int room = startableThreads(needed(threads));
    if (room < needed(1))
        throw std::runtime_error("cannot start the runtime's threads: " + std::to_string(room) + " of "
                                 + std::to_string(needed(1)) + " could start"
                                 + (reserve > 0 ? " (" + std::to_string(reserve) + " of them for threads started later)"
                                                : std::string()));
    while (threads > 1 && needed(threads) > room)
        --threads;
    configured.store(threads);
    static std::once_flag interop;
    std::call_once(interop, [] {
        try {
            at::set_num_interop_threads(1);
        } catch (const std::exception&) {
            // Already running inter-op work; the pool keeps its size.
        }
    });
    if (poolThreads.exchange(1) != 1)
        at::set_num_threads(1);
    // OpenBLAS's OpenMP build follows each caller's team; the others keep
    // one count for the process.
    if (openblasParallel() != 2)
        if (auto set = openblasSetThreads())
            set(threads);
    setThreadsForThisThread(threads);
    return threads;
}

int setThreadsForThisThread(int threads)
{
    threads = std::max(1, threads);
    // libtorch sets a thread's OpenMP count from its process-wide one on the
    // thread's first parallel work; that has to happen before, not after.
    (void)at::get_num_threads();
    // libgomp ends the process when a team's thread cannot start: the team
    // grows only as far as there is room for its workers.
    teamRoom = ThreadRoom::Lease();
    teamRoom = ThreadRoom::take(threads - 1);
    threads = 1 + teamRoom.granted();
    teamSet = true;
    if (auto set = lookUp<void(int)>("omp_set_num_threads"))
        set(threads);
    // OpenBLAS's OpenMP build follows the caller's OpenMP count; the others
    // have one process-wide count.
    if (openblasParallel() != 2)
        if (auto set = openblasSetThreads())
            set(threads);
    return threads;
}

void setTeamIfUnset()
{
    if (!teamSet)
        setThreadsForThisThread(1);
}

int threads()
{
    return at::get_num_threads();
}

namespace {
// OpenMP's count is the thread's own, so no other thread's work changes.
// OpenBLAS's other builds keep one count for the process and run products
// this small on the caller anyway.
void setOpenMPTeam(int threads)
{
    static auto* const set = lookUp<void(int)>("omp_set_num_threads");
    if (set)
        set(threads);
}
} // namespace

OnCallingThread::OnCallingThread()
    : team_(at::get_num_threads())
{
    if (team_ > 1)
        setOpenMPTeam(1);
}

OnCallingThread::~OnCallingThread()
{
    if (team_ > 1)
        setOpenMPTeam(team_);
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

std::string blasCore()
{
    auto* get = lookUp<char*()>("openblas_get_corename");
    const char* name = get ? get() : nullptr;
    return name ? std::string(name) : std::string();
}

std::optional<std::string> bfloat16KernelsMissing()
{
    static const std::optional<std::string> missing = []() -> std::optional<std::string> {
        setTeamIfUnset();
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
