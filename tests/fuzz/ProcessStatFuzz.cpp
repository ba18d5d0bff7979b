// A /proc/PID/stat text as a wait for a process without a pidfd reads it:
// its state is one letter, or nothing.
#include "OstrelPlatform/System/ProcessHandle.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto fields = ostrel::ProcessHandle::statFields(ostrel::fuzz::text(data, size));
    if (fields && (fields->state == ' ' || fields->state == '\n'))
        std::abort();
    return 0;
}
