#include "OstrelPlatform/Memory/FreedMemory.hpp"
#include "Support/Sanitizer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <unistd.h>

using namespace ostrel;

namespace {

long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

} // namespace

// Freed 16 MiB blocks stay mapped for the next allocation, and go back to the
// kernel when asked.
TEST(FreedMemory, FreedBlocksStayUntilGivenBack)
{
#if OSTREL_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's allocator ignores these settings";
#endif
    ASSERT_TRUE(FreedMemory::keepForReuse());
    constexpr std::size_t block = 16 << 20;
    constexpr long total = 8 * long(block);
    const long before = residentBytes();
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) {
        blocks.push_back(std::malloc(block));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, block);
    }
    EXPECT_GE(residentBytes() - before, total * 9 / 10);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
    EXPECT_GE(residentBytes() - before, total * 9 / 10) << "freed blocks were unmapped at once";
    FreedMemory::giveBack();
    EXPECT_LT(residentBytes() - before, total / 10) << "giveBack kept the freed blocks";
}
