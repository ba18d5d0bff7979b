/*
 * Sizes the side-by-side lanes of one Whisper call. lanesFor caps the lanes by the stretches, the
 * cores and the decoding states that a quarter of the free memory holds. threadsOfLane splits a
 * team's threads among those lanes, and stateBufferBytes reads a state's buffer size from a log
 * line.
 */
#include "OstrelPlatform/Whisper/WhisperLanes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ostrel::WhisperLanes {

int lanesFor(int stretches, int cores, std::uint64_t stateBytes, std::uint64_t availableBytes,
             std::uint64_t unknownAvailable, std::uint64_t otherLanesBytes)
{
    const int wanted = std::min(stretches, cores);
    if (wanted <= 1)
        return 1;
    std::uint64_t byMemory = 0;
    if (availableBytes == unknownAvailable) {
        byMemory = otherLanesBytes > 0 ? 1 : lanesWithoutMemoryReading;
    } else {
        const std::uint64_t quarter = availableBytes / 4;
        // The 1 is the state a call always makes. min keeps the subtraction from wrapping when
        // other calls hold more than the quarter. For example, 8 GB free gives a 2 GB quarter; 0.5
        // GB held elsewhere and 0.5 GB states give 1 + 1.5/0.5 = 4.
        byMemory = 1 + (quarter - std::min(quarter, otherLanesBytes)) / std::max<std::uint64_t>(stateBytes, 1);
    }
    return int(std::max<std::uint64_t>(1, std::min<std::uint64_t>(std::uint64_t(wanted), byMemory)));
}

int threadsOfLane(int lane, int lanes, int threads)
{
    lanes = std::max(1, lanes);
    threads = std::max(1, threads);
    // 7 threads over 3 lanes gives 3 to lane 0 and 2 each to lanes 1 and 2.
    return std::max(1, threads / lanes + (lane < threads % lanes ? 1 : 0));
}

std::uint64_t stateBufferBytes(std::string_view line)
{
    const bool buffer = line.find("kv self size") != std::string_view::npos
                        || line.find("kv cross size") != std::string_view::npos
                        || line.find("kv pad  size") != std::string_view::npos
                        || line.find("compute buffer (") != std::string_view::npos;
    const auto equals = line.find('=');
    const auto unit = line.rfind(" MB");
    // The unit must come after the '='.
    if (!buffer || equals == std::string_view::npos || unit == std::string_view::npos || unit < equals)
        return 0;
    std::string_view number = line.substr(equals + 1, unit - equals - 1);
    while (!number.empty() && number.front() == ' ')
        number.remove_prefix(1);
    double megabytes = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), megabytes);
    if (error != std::errc{} || end != number.data() + number.size() || !std::isfinite(megabytes) || megabytes < 0)
        return 0;
    // MB is taken as 10^6 bytes, so 10.49 becomes 10490000.
    return std::uint64_t(megabytes * 1e6);
}

} // namespace ostrel::WhisperLanes
