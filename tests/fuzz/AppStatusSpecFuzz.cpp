// The status text that --status and `ostrelctl app` take: refused, or a
// status whose own text reads back and writes out unchanged (an elapsed time
// is kept to the text's own precision, not to the nanosecond).
#include "OstrelApp/AppStatus.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::AppStatus;
    const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
    const auto status = AppStatus::fromSpec(ostrel::fuzz::text(data, size), now);
    if (!status)
        return 0;
    const auto text = status->spec(now);
    const auto again = AppStatus::fromSpec(text, now);
    if (!again || again->spec(now) != text)
        std::abort();
    return 0;
}
