#include "OstrelPlatform/Memory/FreedMemory.hpp"
#include "Support/Sanitizer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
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

// What threads allocated in small blocks (a link's queued replies) and
// another thread frees later: kept at the top of each thread's heap, where
// giveBack never reaches, unless freed while GivingBack lives. Keeping then
// goes on for the blocks freed afterwards.
TEST(FreedMemory, SmallBlocksOfEndedThreadsGoBackWhileGivingBack)
{
#if OSTREL_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's allocator ignores these settings";
#endif
    ASSERT_TRUE(FreedMemory::keepForReuse());
    constexpr std::size_t block = 200; // above the fast bins: freed blocks merge
    constexpr std::size_t perThread = 32 << 20;
    constexpr int threads = 4;
    constexpr long total = long(perThread) * threads;
    std::vector<std::vector<void*>> blocks(threads);
    for (auto& b : blocks)
        b.reserve(perThread / block); // the lists themselves on this thread's heap
    const long before = residentBytes();
    std::vector<std::thread> allocating;
    for (auto& mine : blocks)
        allocating.emplace_back([&mine] {
            for (std::size_t i = 0; i < perThread / block; ++i) {
                mine.push_back(std::malloc(block));
                std::memset(mine.back(), 1, block);
            }
        });
    for (auto& t : allocating)
        t.join();
    EXPECT_GE(residentBytes() - before, total * 9 / 10);
    {
        const FreedMemory::GivingBack givingBack;
        for (auto& b : blocks)
            for (void* p : b)
                std::free(p);
    }
    EXPECT_LT(residentBytes() - before, total / 10) << "the threads' heaps kept the freed blocks";

    constexpr std::size_t large = 16 << 20;
    void* kept = std::malloc(large);
    std::memset(kept, 1, large);
    const long withLarge = residentBytes();
    std::free(kept);
    EXPECT_GE(residentBytes(), withLarge - long(large) / 10) << "keeping did not resume after GivingBack";
    FreedMemory::giveBack();
}
