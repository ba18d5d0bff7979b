// The update feed from the network: parsed or refused with UpdateFeed::Error;
// every item it keeps has a positive build and an archive URL.
#include "OstrelApp/Updater/UpdateFeed.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ostrel;
    try {
        const auto items = UpdateFeed::parse(fuzz::text(data, size));
        for (const auto& item : items)
            if (item.build <= 0 || item.archiveURL.empty() || item.length < 0)
                std::abort();
        (void)UpdateFeed::best(items);
    } catch (const UpdateFeed::Error&) {
    }
    return 0;
}
