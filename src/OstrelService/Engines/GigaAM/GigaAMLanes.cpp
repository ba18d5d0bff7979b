#include "OstrelService/Engines/GigaAM/GigaAMLanes.hpp"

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

int windowsAtOnce(int most, int threads, ml::ComputePrecision precision, std::uint64_t availableBytes)
{
    const std::uint64_t room = std::min(callBudgetBytes, availableBytes / 4);
    const std::uint64_t fit = room / windowBytes(precision);
    const int byMemory = int(std::min<std::uint64_t>(fit, std::uint64_t(std::max(most, 1))));
    return std::max(1, std::min({most, threads, byMemory}));
}

} // namespace ostrel::GigaAMLanes
