/*
 * A process-wide count of outermost scopes, a closed flag and one condition variable tie Scope to
 * closeAndWait. Scopes block while the barrier is closed and signal when they leave; closeAndWait
 * waits for the count to reach zero.
 */
#include "OstrelCore/Storage/ExitBarrier.hpp"

#include <condition_variable>
#include <mutex>

namespace ostrel::ExitBarrier {
namespace {

struct State {
    std::mutex lock;
    std::condition_variable changed;
    int active = 0;
    bool closed = false;
    bool gaveUp = false;
};

State& state()
{
    static State* s = new State(); // never destroyed: used until the process is gone
    return *s;
}

// Scopes this thread holds; only the outermost one counts and waits.
thread_local int held = 0;

} // namespace

Scope::Scope()
{
    // An inner scope only raises the per-thread count, so a thread that is already inside never
    // waits on itself.
    if (held++ > 0)
        return;
    auto& s = state();
    std::unique_lock guard(s.lock);
    s.changed.wait(guard, [&] { return !s.closed; });
    ++s.active;
}

Scope::~Scope()
{
    if (--held > 0)
        return;
    auto& s = state();
    {
        std::lock_guard guard(s.lock);
        --s.active;
    }
    // Wakes closeAndWait so it re-checks the count.
    s.changed.notify_all();
}

bool closeAndWait(std::chrono::milliseconds limit)
{
    auto& s = state();
    std::unique_lock guard(s.lock);
    // Set before waiting, so no new outermost scope can enter while the count drains.
    s.closed = true;
    const bool finished = s.changed.wait_for(guard, limit, [&] { return s.active == 0; });
    if (!finished)
        s.gaveUp = true;
    return finished;
}

bool closed()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.closed;
}

bool gaveUp()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.gaveUp;
}

} // namespace ostrel::ExitBarrier
