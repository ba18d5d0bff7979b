// The stored settings record: read or refused (nothing), never a throw; a
// record read writes out as one that reads again.
#include "OstrelCore/Settings/OstrelSettings.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto settings = ostrel::OstrelSettings::fromJSON(ostrel::fuzz::text(data, size));
    if (settings && !ostrel::OstrelSettings::fromJSON(settings->toJSON()))
        std::abort();
    return 0;
}
