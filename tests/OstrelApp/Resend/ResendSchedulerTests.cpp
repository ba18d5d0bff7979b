#include "OstrelApp/Menu/MenuFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/ResendScheduler.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
namespace fs = std::filesystem;
using Status = SessionMeta::Transcript::Status;
using Cause = ResendScheduler::Cause;
using Taken = ResendScheduler::Taken;

namespace {

// The scheduler alone: asks answered by the test, handovers and give-ups
// logged, the worker a queue of its own so that what runs there is seen apart.
class ResendSchedulerTest : public ::testing::Test {
protected:
    ResendSchedulerTest() : library(env.root() / "library"), scheduler(dependencies()) {}

    ResendScheduler::Dependencies dependencies()
    {
        return {
            .main = main,
            .worker = worker,
            .askService = [this](std::function<void(bool)> answer) { asks.push_back(std::move(answer)); },
            .sendAgain =
                [this](std::uint64_t round, std::vector<fs::path> folders) {
                    std::string line = "send again";
                    for (const auto& folder : folders)
                        line += " " + folder.filename().string();
                    log.push_back(line);
                    rounds.push_back(round);
                },
            .waitingChanged = [this](std::int64_t count) { counts.push_back(count); },
            .givenUp =
                [this](Cause cause, std::int64_t count) {
                    log.push_back(std::string("given up ") + (cause == Cause::stopped ? "stopped " : "unreachable ")
                                  + std::to_string(count));
                },
        };
    }
    fs::path session(const std::string& name)
    {
        return test::writeSession(library, {.name = name, .createdAt = test::march5(14, 30)});
    }
    // A session with nothing owed.
    static ResendScheduler::Session waits(const fs::path& folder, Cause cause = Cause::unreachable)
    {
        return {folder, cause, std::nullopt, nullptr};
    }
    // A session owed its caller's roll-back, which logs what meta.json says then.
    ResendScheduler::Session owed(const fs::path& folder, Cause cause = Cause::unreachable)
    {
        return {folder, cause, std::nullopt, [this, folder](bool success) {
                    const auto meta = SessionMetaFile::read(folder);
                    log.push_back("owed " + folder.filename().string() + (success ? " ok " : " failed ")
                                  + meta.transcript.error.value_or("-"));
                }};
    }
    // Every ask of the round goes unanswered; the give-up reads the sessions
    // on the worker.
    void noAnswers()
    {
        for (const double delay : ResendScheduler::askDelaysSeconds) {
            main.advanceSeconds(delay);
            ASSERT_EQ(asks.size(), 1u);
            auto ask = std::move(asks.front());
            asks.clear();
            ask(false);
            main.runUntilIdle();
        }
        while (worker.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }
    void answer()
    {
        main.advanceSeconds(ResendScheduler::askDelaysSeconds[0]);
        ASSERT_EQ(asks.size(), 1u);
        auto ask = std::move(asks.front());
        asks.clear();
        ask(true);
        main.runUntilIdle();
    }

    test::TempEnvironment env;
    fs::path library;
    ManualExecutor main;
    ManualExecutor worker;
    std::vector<std::function<void(bool)>> asks;
    std::vector<std::string> log;
    std::vector<std::uint64_t> rounds;
    std::vector<std::int64_t> counts;
    ResendScheduler scheduler;
};

using Lines = std::vector<std::string>;

// The count the status shows follows every change: a session taken, one
// taken again while it waits (no change), one sent by its pass, one its pass
// did not send.
TEST_F(ResendSchedulerTest, TheCountOfWaitingSessionsFollowsEveryChange)
{
    const auto a = session("a");
    const auto b = session("b");
    EXPECT_EQ(scheduler.take(waits(a)), Taken::beginsWait);
    EXPECT_EQ(scheduler.take(waits(b)), Taken::joinsWait);
    EXPECT_EQ(scheduler.take(waits(a)), Taken::joinsWait);
    EXPECT_EQ(scheduler.folders(), (std::set<fs::path>{a, b}));
    answer();
    ASSERT_EQ(log, Lines{"send again a b"});
    EXPECT_EQ(scheduler.waiting(), 2) << "handed to the pass, they still wait until sent";
    ASSERT_TRUE(scheduler.release(a));
    EXPECT_FALSE(scheduler.release(a)) << "released once";
    scheduler.passOver(rounds.front());
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 1, 0}));
    EXPECT_FALSE(scheduler.release(b)) << "its pass is over";
    main.advanceSeconds(3600);
    EXPECT_TRUE(asks.empty()) << "asked with nothing waiting";
}

// Sessions a pass did not send (no longer pending, held by a job), one taken
// too often and one taken again while it waits are owed their caller's end
// all the same: it runs on the worker, as a failure.
TEST_F(ResendSchedulerTest, ASessionThatGoesOutUnsentIsOwedItsEndOnTheWorker)
{
    const auto a = session("a");
    const auto b = session("b");
    ASSERT_EQ(scheduler.take(owed(a)), Taken::beginsWait);
    ASSERT_EQ(scheduler.take(owed(a)), Taken::joinsWait); // the second is owed its end at once
    answer();
    scheduler.passOver(rounds.front());
    EXPECT_EQ(log, Lines{"send again a"}) << "nothing runs on the main thread";
    worker.runUntilIdle();
    EXPECT_EQ(log, (Lines{"send again a", "owed a failed -", "owed a failed -"}));

    log.clear();
    for (int i = 1; i < ResendScheduler::resendsPerRun; ++i) {
        ASSERT_NE(scheduler.take(waits(b)), Taken::refused);
        answer();
        ASSERT_TRUE(scheduler.release(b));
    }
    ASSERT_NE(scheduler.take(waits(b)), Taken::refused);
    answer();
    ASSERT_TRUE(scheduler.release(b));
    EXPECT_EQ(scheduler.take(owed(b)), Taken::refused);
    worker.runUntilIdle();
    EXPECT_EQ(log.back(), "owed b failed -");
    EXPECT_EQ(scheduler.waiting(), 0);
}

// No ask answered: the sessions that wait for an answer are given up (they
// stay pending for the next launch), told once with their count and what
// happened: stopped when any came because the service stopped, else could
// not be reached. Sessions already handed to a pass are not given up.
TEST_F(ResendSchedulerTest, AGiveUpCountsTheSessionsAndSaysWhatHappened)
{
    struct Row {
        std::vector<Cause> causes;
        std::string told;
    };
    const Row rows[] = {
        {{Cause::unreachable}, "given up unreachable 1"},
        {{Cause::unreachable, Cause::unreachable, Cause::unreachable}, "given up unreachable 3"},
        {{Cause::unreachable, Cause::stopped}, "given up stopped 2"},
    };
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.told);
        log.clear();
        std::vector<fs::path> folders;
        for (const Cause cause : row.causes) {
            folders.push_back(session("s" + std::to_string(made++)));
            ASSERT_NE(scheduler.take(waits(folders.back(), cause)), Taken::refused);
        }
        noAnswers();
        EXPECT_EQ(log, Lines{row.told});
        EXPECT_EQ(scheduler.waiting(), 0);
        EXPECT_EQ(counts.back(), 0);
        for (const auto& folder : folders)
            EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending);
    }

    log.clear();
    const auto handed = session("handed");
    ASSERT_NE(scheduler.take(waits(handed)), Taken::refused);
    answer();
    const auto later = session("later");
    ASSERT_NE(scheduler.take(waits(later)), Taken::refused);
    noAnswers();
    EXPECT_EQ(log, (Lines{"send again handed", "given up unreachable 1"}));
    EXPECT_TRUE(scheduler.release(handed)) << "its pass still sends it";
}

// The give-up's promise ("transcribed the next time Ostrel starts") counts
// only the sessions the next launch sends: one another job ended while it
// waited (transcribed, or failed) is not among them, and with none left
// nothing is promised.
TEST_F(ResendSchedulerTest, AGiveUpPromisesOnlyWhatTheNextLaunchSends)
{
    struct Row {
        std::vector<Status> endedAs; // pending: still waits for the next launch
        Lines told;
    };
    const Row rows[] = {
        {{Status::pending, Status::ready, Status::pending}, {"given up unreachable 2"}},
        {{Status::failed, Status::pending}, {"given up unreachable 1"}},
        {{Status::ready}, {}},
    };
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.told));
        log.clear();
        for (const Status status : row.endedAs) {
            const auto folder = session("e" + std::to_string(made++));
            ASSERT_NE(scheduler.take(waits(folder)), Taken::refused);
            if (status != Status::pending)
                SessionMetaFile::update(folder, [&](SessionMeta& m) { m.transcript.status = status; });
        }
        noAnswers();
        EXPECT_EQ(log, row.told);
        EXPECT_EQ(scheduler.waiting(), 0);
    }
}

// A quit while sessions wait: they stay pending for the next launch, and
// what each is owed still runs, on the worker, after the scheduler is gone.
TEST_F(ResendSchedulerTest, AQuitWhileSessionsWaitRunsWhatTheyAreOwed)
{
    const auto a = session("a");
    std::optional<ResendScheduler> quitting;
    quitting.emplace(dependencies());
    ASSERT_NE(quitting->take(owed(a)), Taken::refused);
    quitting.reset();
    EXPECT_TRUE(log.empty()) << "ran on the main thread";
    worker.runUntilIdle();
    EXPECT_EQ(log, Lines{"owed a failed -"});
    EXPECT_EQ(SessionMetaFile::read(a).transcript.status, Status::pending);
    main.advanceSeconds(3600);
    EXPECT_TRUE(asks.empty());
}

// What the user reads: the promise when a session begins to wait, and at a
// give-up what happened with the count in its counted form, in both languages.
TEST(ResendSchedulerTexts, TheWaitAndTheGiveUpInTheUsersWords)
{
    const AppStrings en = test::bundledAppStrings("en");
    const AppStrings ru = test::bundledAppStrings("ru");
    EXPECT_EQ(ResendScheduler::waitText(en, Cause::unreachable),
              "The transcription service is not available. Ostrel will try again.");
    EXPECT_EQ(ResendScheduler::waitText(en, Cause::stopped),
              "The transcription service stopped. Ostrel will try again.");
    EXPECT_EQ(ResendScheduler::waitText(ru, Cause::unreachable),
              "Служба расшифровки недоступна. Ostrel попробует снова.");
    struct Row {
        const AppStrings& strings;
        Cause cause;
        std::int64_t count;
        std::string text;
    };
    const Row rows[] = {
        {en, Cause::unreachable, 1,
         "The transcription service could not be started. 1 session will be transcribed the next time Ostrel starts."},
        {en, Cause::stopped, 2,
         "The transcription service stopped and could not be started again. 2 sessions will be transcribed the next "
         "time Ostrel starts."},
        {ru, Cause::unreachable, 1,
         "Не удалось запустить службу расшифровки. 1 сессия будет расшифрована при следующем запуске Ostrel."},
        {ru, Cause::unreachable, 3,
         "Не удалось запустить службу расшифровки. 3 сессии будут расшифрованы при следующем запуске Ostrel."},
        {ru, Cause::stopped, 5,
         "Служба расшифровки остановилась, и её не удалось запустить снова. 5 сессий будут расшифрованы при "
         "следующем запуске Ostrel."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ResendScheduler::givenUpText(row.strings, row.cause, row.count), row.text) << row.count;
}

// "Cancel Transcription" stops every waiting session, for an answer or in a
// pass not yet sent: each is recorded cancelled (so the next launch does not
// send it either) before what it is owed runs, and no ask follows.
TEST_F(ResendSchedulerTest, ACancelRecordsTheWaitingSessionsCancelledAndStopsTheAsks)
{
    const auto handed = session("handed");
    const auto waiting = session("waiting");
    ASSERT_NE(scheduler.take(owed(handed)), Taken::refused);
    answer();
    ASSERT_NE(scheduler.take(owed(waiting, Cause::stopped)), Taken::refused);
    log.clear();
    scheduler.cancel();
    EXPECT_EQ(counts.back(), 0);
    EXPECT_EQ(scheduler.waiting(), 0);
    EXPECT_FALSE(scheduler.release(handed)) << "its pass must not send it";
    worker.runUntilIdle();
    EXPECT_EQ(log,
              (Lines{"owed handed failed transcription.cancelled", "owed waiting failed transcription.cancelled"}));
    for (const auto& folder : {handed, waiting})
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::failed);
    main.advanceSeconds(3600);
    EXPECT_TRUE(asks.empty()) << "asked after the cancel";

    // The next session that comes to wait gets a round of asks of its own.
    const auto next = session("next");
    EXPECT_EQ(scheduler.take(waits(next)), Taken::beginsWait);
    answer();
    EXPECT_EQ(log.back(), "send again next");
}

} // namespace
