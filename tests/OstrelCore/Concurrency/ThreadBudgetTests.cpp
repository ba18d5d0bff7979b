#include "OstrelCore/Concurrency/ThreadBudget.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel {
namespace {

TEST(ThreadBudget, SplitsTheCoresLeftByTheDiarizer)
{
    const struct {
        int cores, transcriptions;
        bool diarizing;
        int each;
    } cases[] = {
        {8, 2, true, 3}, {8, 2, false, 4}, {8, 1, true, 7}, {8, 1, false, 8}, {2, 2, true, 1},
        {2, 1, true, 1}, {1, 2, true, 1}, {0, 1, false, 1}, {16, 2, true, 7}, {8, 0, false, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadBudget::perTranscription(c.cores, c.transcriptions, c.diarizing), c.each)
            << c.cores << " cores, " << c.transcriptions << " transcriptions, diarizing " << c.diarizing;
}

TEST(ThreadBudget, ShareBelongsToTheThreadThatSetIt)
{
    ThreadBudget::setShareForThisThread(3);
    int other = -1;
    std::thread([&] {
        other = ThreadBudget::shareForThisThread();
        ThreadBudget::setShareForThisThread(5);
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(ThreadBudget::shareForThisThread(), 3);
    ThreadBudget::setShareForThisThread(-2);
    EXPECT_EQ(ThreadBudget::shareForThisThread(), 0);
}

} // namespace
} // namespace ostrel
