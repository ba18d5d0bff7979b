/*
 * Sums wall, thread CPU and process CPU nanoseconds per stage name in one process-wide list
 * guarded by a mutex. Each Scope reads the three clocks when it is built and adds the differences
 * when it is destroyed, only while the environment switch is on. summary formats the sums and
 * reset empties them.
 */
#include "OstrelCore/Logging/StageTimes.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <time.h>
#include <vector>

namespace ostrel::StageTimes {
namespace {

struct Totals {
    const char* stage;
    long long wall, thread, process, count;
};

struct Register {
    std::mutex lock;
    std::vector<Totals> stages;
};

Register& sums()
{
    static auto* r = new Register; // never destroyed: scopes may end during exit
    return *r;
}

long long now(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    // Nanoseconds, which a 64-bit count holds for about 292 years.
    return (long long)t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

} // namespace

bool enabled()
{
    static const bool on = [] {
        const char* value = std::getenv("OSTREL_STAGE_TIMES");
        // Read once per process: unset, empty or starting with '0' is off, so "1" or "yes" turns
        // it on and "01" does not.
        return value && *value && *value != '0';
    }();
    return on;
}

Scope::Scope(const char* stage) : stage_(stage)
{
    if (!enabled())
        return;
    wall_ = now(CLOCK_MONOTONIC);
    thread_ = now(CLOCK_THREAD_CPUTIME_ID);
    process_ = now(CLOCK_PROCESS_CPUTIME_ID);
}

Scope::~Scope()
{
    if (!enabled())
        return;
    const long long wall = now(CLOCK_MONOTONIC) - wall_;
    const long long thread = now(CLOCK_THREAD_CPUTIME_ID) - thread_;
    const long long process = now(CLOCK_PROCESS_CPUTIME_ID) - process_;
    auto& r = sums();
    std::lock_guard lock(r.lock);
    for (auto& t : r.stages)
        if (t.stage == stage_ || std::string_view(t.stage) == stage_) {
            t.wall += wall;
            t.thread += thread;
            t.process += process;
            ++t.count;
            return;
        }
    // A new stage is appended, which gives summary its first-use order.
    r.stages.push_back({stage_, wall, thread, process, 1});
}

void reset()
{
    auto& r = sums();
    std::lock_guard lock(r.lock);
    r.stages.clear();
}

std::string summary()
{
    auto& r = sums();
    std::lock_guard lock(r.lock);
    std::string out;
    for (const auto& t : r.stages) {
        char line[192];
        // snprintf cuts a longer line at 191 characters.
        std::snprintf(line, sizeof line, "%s%s wall %.3f s, thread cpu %.3f s, process cpu %.3f s, %lldx",
                      out.empty() ? "" : "; ", t.stage, double(t.wall) * 1e-9, double(t.thread) * 1e-9,
                      double(t.process) * 1e-9, t.count);
        out += line;
    }
    return out;
}

} // namespace ostrel::StageTimes
