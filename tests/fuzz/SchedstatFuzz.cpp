// A thread's /proc schedstat text as the service's team sizing reads it: the
// seconds it ran and waited are finite and not negative, or nothing.
#include "OstrelPlatform/System/CpuLoad.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto times = ostrel::CpuLoad::schedstatSeconds(ostrel::fuzz::text(data, size));
    if (times && (!std::isfinite(times->first) || !std::isfinite(times->second) || times->first < 0 || times->second < 0))
        std::abort();
    return 0;
}
