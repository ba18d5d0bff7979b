#include "OstrelPlatform/Memory/FreedMemory.hpp"

#include <malloc.h>

#include <mutex>

namespace ostrel::FreedMemory {
namespace {

constexpr int keptTrimThreshold = 1 << 30;
constexpr int givingTrimThreshold = 128 * 1024; // glibc's default

struct State {
    std::mutex lock;
    bool keeping = false;
    int givingBack = 0; // GivingBack scopes alive
};

State& state()
{
    static State s;
    return s;
}

} // namespace

bool keepForReuse()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    // Setting either turns off glibc's own threshold adjustment, which grows
    // the mmap threshold only to the largest block freed so far.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, s.givingBack > 0 ? givingTrimThreshold : keptTrimThreshold) == 1;
    s.keeping = mapped && trimmed;
    return s.keeping;
}

void stopKeeping()
{
    {
        auto& s = state();
        std::lock_guard guard(s.lock);
        if (s.keeping)
            mallopt(M_TRIM_THRESHOLD, givingTrimThreshold);
        s.keeping = false;
    }
    giveBack();
}

void giveBack()
{
    malloc_trim(0);
}

GivingBack::GivingBack()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (s.givingBack++ == 0 && s.keeping)
        mallopt(M_TRIM_THRESHOLD, givingTrimThreshold);
}

GivingBack::~GivingBack()
{
    giveBack();
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (--s.givingBack == 0 && s.keeping)
        mallopt(M_TRIM_THRESHOLD, keptTrimThreshold);
}

} // namespace ostrel::FreedMemory
