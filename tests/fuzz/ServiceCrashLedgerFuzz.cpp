// The application's file of service crashes per session: any bytes give a
// bounded list of well-formed entries that reads back unchanged once written.
#include "OstrelApp/ServiceCrashLedger.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::ServiceCrashLedger;
    const auto entries = ServiceCrashLedger::parse(ostrel::fuzz::text(data, size));
    if (entries.size() > ServiceCrashLedger::maxEntries)
        std::abort();
    for (const auto& e : entries)
        if (e.crashes < 1 || e.folder.empty())
            std::abort();
    // Text that is not UTF-8 is replaced when written (two names may then
    // meet as one); from there on what is written reads back unchanged.
    const auto once = ServiceCrashLedger::parse(ServiceCrashLedger::encode(entries));
    if (ServiceCrashLedger::parse(ServiceCrashLedger::encode(once)) != once)
        std::abort();
    return 0;
}
