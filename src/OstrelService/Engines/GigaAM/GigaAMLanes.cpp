#include "OstrelService/Engines/GigaAM/GigaAMLanes.hpp"

#include "OstrelCore/Memory/MemoryGate.hpp"

#include <algorithm>

namespace ostrel::GigaAMLanes {

std::uint64_t windowBytes(ml::ComputePrecision precision)
{
    // Measured on the full-size encoder (16 conformer layers of 768), the
    // resident peak per window added beside the others: 83-106 MB in
    // float32. int8 quantises only the linear layers' inputs, per call; its
    // other activations stay float32.
    switch (precision) {
    case ml::ComputePrecision::bfloat16:
        return 50'000'000;
    case ml::ComputePrecision::float32:
    case ml::ComputePrecision::int8:
        break;
    }
    return 100'000'000;
}

int windowsAtOnce(int most, int cores, ml::ComputePrecision precision, std::uint64_t availableBytes)
{
    const std::uint64_t fit = availableBytes == MemorySnapshot::unknownAvailable
        ? std::uint64_t(lanesWithoutMemoryReading)
        : (availableBytes / 4) / windowBytes(precision);
    const int byMemory = int(std::min<std::uint64_t>(fit, std::uint64_t(std::max(most, 1))));
    return std::max(1, std::min({most, cores, byMemory}));
}

int lanesNow(int lanes, int threads)
{
    return std::clamp(threads, 1, std::max(1, lanes));
}

int threadsOfLane(int lane, int lanes, int threads)
{
    lanes = std::max(1, lanes);
    threads = std::max(1, threads);
    return std::max(1, threads / lanes + (lane < threads % lanes ? 1 : 0));
}

} // namespace ostrel::GigaAMLanes
