/*
 * Tests ThreadBudget, which splits cores among concurrent transcriptions and keeps each thread's
 * share in per-thread state. perTranscription computes a fixed share, while Sharing recomputes
 * shares live as diarization and transcriptions finish. A thread can hold a fixed share, follow a
 * Sharing at an index, or take both from another thread through Carried; its current share follows
 * the Sharing whenever one is set.
 */
#include "OstrelCore/Concurrency/ThreadBudget.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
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
    // The expected values follow one rule: subtract a core when diarizing, divide by the
    // transcriptions (zero counts as one), round down, never below 1. So 16 cores diarizing for 2
    // give 15 / 2 = 7, and 2 cores diarizing for 2 give 1 / 2 = 0, raised to 1.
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
    // A new thread starts at 0, and its own setting of 5 never reaches the thread that set 3.
    EXPECT_EQ(other, 0);
    EXPECT_EQ(ThreadBudget::shareForThisThread(), 3);
    ThreadBudget::setShareForThisThread(-2);
    // Negative shares are stored as 0, which also leaves this thread's share reset for later
    // tests.
    EXPECT_EQ(ThreadBudget::shareForThisThread(), 0);
}

// The cores of work that ended go to the transcriptions still running.
TEST(ThreadBudget, SharingFollowsTheWorkAsItEnds)
{
    ThreadBudget::Sharing sharing(8, 2, true);
    EXPECT_EQ(sharing.shareOf(0), 4); // 7 left by the diarizer: the remainder to the first
    EXPECT_EQ(sharing.shareOf(1), 3);
    sharing.diarizationDone();
    EXPECT_EQ(sharing.shareOf(0), 4);
    EXPECT_EQ(sharing.shareOf(1), 4);
    sharing.transcriptionDone(0);
    EXPECT_EQ(sharing.shareOf(1), 8);
    EXPECT_EQ(sharing.shareOf(0), 8); // done: asks as the lowest runner would
    sharing.transcriptionDone(1);
    EXPECT_EQ(sharing.shareOf(1), 8);

    ThreadBudget::Sharing small(2, 2, true);
    // One core is left for two: index 0 gets the remainder, and index 1's 0 is raised to 1.
    EXPECT_EQ(small.shareOf(0), 1);
    EXPECT_EQ(small.shareOf(1), 1);
    ThreadBudget::Sharing three(8, 3, false);
    EXPECT_EQ(three.shareOf(0), 3);
    EXPECT_EQ(three.shareOf(1), 3);
    // 8 over 3 is 2 with 2 left over, so indices 0 and 1 get 3 and index 2 gets 2.
    EXPECT_EQ(three.shareOf(2), 2);
    three.transcriptionDone(1);
    EXPECT_EQ(three.shareOf(0), 4);
    EXPECT_EQ(three.shareOf(2), 4);
    // Nine transcriptions on eight cores are rejected.
    EXPECT_THROW(ThreadBudget::Sharing(8, 9, false), std::invalid_argument);
}

// A thread following a Sharing sees its live share; without one, the fixed one.
TEST(ThreadBudget, CurrentShareFollowsTheThreadsSharing)
{
    auto sharing = std::make_shared<ThreadBudget::Sharing>(8, 2, false);
    ThreadBudget::setShareForThisThread(3);
    EXPECT_EQ(ThreadBudget::currentShareForThisThread(), 3);
    int before = 0, after = 0, budget = 0, elsewhere = -1;
    std::thread([&] {
        ThreadBudget::setSharingForThisThread(sharing, 1);
        before = ThreadBudget::currentShareForThisThread();
        sharing->transcriptionDone(0);
        after = ThreadBudget::currentShareForThisThread();
        budget = ThreadBudget::budgetForThisThread();
    }).join();
    std::thread([&] { elsewhere = ThreadBudget::currentShareForThisThread(); }).join();
    EXPECT_EQ(before, 4);
    EXPECT_EQ(after, 8);
    // budgetForThisThread here gives the fixed 3, while on the other thread it gave the live 8.
    EXPECT_EQ(ThreadBudget::budgetForThisThread(), 3);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(budget, 8);
    EXPECT_EQ(ThreadBudget::currentShareForThisThread(), 3);
    // Clears the thread-local share so later tests on this thread start from 0.
    ThreadBudget::setShareForThisThread(0);
}

// A helper thread given what its parent carries follows the parent's Sharing.
TEST(ThreadBudget, AHelperFollowsItsParentsSharing)
{
    auto sharing = std::make_shared<ThreadBudget::Sharing>(8, 2, false);
    ThreadBudget::Carried carried;
    std::thread([&] {
        ThreadBudget::setShareForThisThread(4);
        ThreadBudget::setSharingForThisThread(sharing, 1);
        carried = ThreadBudget::carriedByThisThread();
    }).join();
    int before = 0, after = 0, fixed = 0;
    std::thread([&] {
        // The helper gets both the parent's fixed 4 and its Sharing at index 1, so its current
        // share moves with the Sharing while the fixed share stays 4.
        ThreadBudget::carryOnThisThread(carried);
        before = ThreadBudget::currentShareForThisThread();
        sharing->transcriptionDone(0);
        after = ThreadBudget::currentShareForThisThread();
        fixed = ThreadBudget::shareForThisThread();
    }).join();
    EXPECT_EQ(before, 4);
    EXPECT_EQ(after, 8);
    EXPECT_EQ(fixed, 4);
    EXPECT_EQ(ThreadBudget::currentShareForThisThread(), 0); // this thread carries nothing
}

} // namespace
} // namespace ostrel
