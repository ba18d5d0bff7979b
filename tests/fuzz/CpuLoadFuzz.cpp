// /proc/stat text as the service's thread sizing reads it: the busy seconds
// of the CPUs it may run on are finite and not negative, or nothing.
#include "OstrelPlatform/System/CpuLoad.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto busy = ostrel::CpuLoad::busySeconds(ostrel::fuzz::text(data, size), {0, 1, 3, 63}, 100);
    if (busy && (!std::isfinite(busy->first) || busy->first < 0 || busy->second < 0))
        std::abort();
    return 0;
}
