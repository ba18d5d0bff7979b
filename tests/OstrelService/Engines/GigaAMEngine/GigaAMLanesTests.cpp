#include "OstrelService/Engines/GigaAM/GigaAMLanes.hpp"

#include "OstrelCore/Memory/MemoryGate.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using ml::ComputePrecision;

constexpr std::uint64_t plenty = 16'000'000'000;
constexpr std::uint64_t unknown = MemorySnapshot::unknownAvailable;

TEST(GigaAMLanes, WindowsAtOnceBySettingThreadsPrecisionAndMemory)
{
    struct Case {
        int most, threads;
        ComputePrecision precision;
        std::uint64_t available;
        int expected;
    };
    const Case cases[] = {
        // Memory to spare: bfloat16 windows are small enough for four.
        {4, 8, ComputePrecision::bfloat16, plenty, 4},
        {4, 8, ComputePrecision::bfloat16, unknown, 4},
        // Twice the activations: half the windows.
        {4, 8, ComputePrecision::float32, plenty, 2},
        {4, 8, ComputePrecision::float32, unknown, 2},
        {4, 8, ComputePrecision::int8, plenty, 2},
        // Threads and the setting bound it first.
        {4, 3, ComputePrecision::bfloat16, plenty, 3},
        {4, 1, ComputePrecision::bfloat16, plenty, 1},
        {2, 8, ComputePrecision::bfloat16, plenty, 2},
        {1, 8, ComputePrecision::bfloat16, plenty, 1},
        // A quarter of what is available: 100 MB.
        {4, 8, ComputePrecision::bfloat16, 400'000'000, 2},
        {4, 8, ComputePrecision::float32, 400'000'000, 1},
        // The memory gate's minimum: its quarter is over the budget.
        {4, 8, ComputePrecision::float32, 1'200'000'000, 2},
        {4, 8, ComputePrecision::bfloat16, 1'200'000'000, 4},
        // Too little for even one window: one at a time, never none.
        {4, 8, ComputePrecision::float32, 100'000'000, 1},
        {4, 8, ComputePrecision::bfloat16, 0, 1},
        // Nothing to split.
        {0, 8, ComputePrecision::bfloat16, plenty, 1},
        {4, 0, ComputePrecision::bfloat16, plenty, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GigaAMLanes::windowsAtOnce(c.most, c.threads, c.precision, c.available), c.expected)
            << "most " << c.most << ", threads " << c.threads << ", " << ml::Precision::name(c.precision)
            << ", available " << c.available;
}

// Whatever the precision and the memory, a call's windows in flight hold no
// more than its budget and a quarter of what is available, unless one
// window alone is over it (a call always runs).
TEST(GigaAMLanes, WindowsInFlightStayWithinTheBudget)
{
    for (const auto precision : {ComputePrecision::float32, ComputePrecision::bfloat16, ComputePrecision::int8})
        for (std::uint64_t available = 0; available <= 3'000'000'000; available += 50'000'000) {
            const int n = GigaAMLanes::windowsAtOnce(8, 8, precision, available);
            const std::uint64_t held = std::uint64_t(n) * GigaAMLanes::windowBytes(precision);
            EXPECT_GE(n, 1);
            if (n > 1) {
                EXPECT_LE(held, GigaAMLanes::callBudgetBytes) << ml::Precision::name(precision) << " " << available;
                EXPECT_LE(held, available / 4) << ml::Precision::name(precision) << " " << available;
            }
            // No room left unused: one more window would not fit.
            if (n < 8) {
                EXPECT_GT(held + GigaAMLanes::windowBytes(precision), std::min(GigaAMLanes::callBudgetBytes, available / 4))
                    << ml::Precision::name(precision) << " " << available;
            }
        }
}

} // namespace
} // namespace ostrel
