// A /proc/PID/fdinfo text and a mountinfo text as the lock holder's lookup
// reads them (the input serves as both, so a found mount id is looked up).
#include "OstrelPlatform/System/OpenFiles.hpp"
#include "fuzz/FuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto text = ostrel::fuzz::text(data, size);
    const auto info = ostrel::OpenFiles::fdInfo(text);
    (void)ostrel::OpenFiles::mountDevice(text, info ? info->mountId : 0);
    return 0;
}
