/*
 * Tests TranscriptPlayer and PlayerBarState against a scripted back-end on a manually driven
 * executor. Reports are queued on the ScriptedMediaBackend, release() posts them to the executor,
 * and runUntilIdle() hands them to the player, so each test decides exactly when reports arrive.
 * Calls the player makes on the back-end come back from takeCalls() as one space-separated string,
 * which is then cleared. The player is built on the executor it reports through, and opening the
 * file is part of its construction.
 */
#include "OstrelApp/TranscriptEditor/PlayerBarState.hpp"
#include "OstrelApp/TranscriptEditor/ScriptedMediaBackend.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace ostrel {
namespace {

// Non-finite values are fed in as targets, reports and labels to check that each is rejected or
// clamped.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct PlayerFixture : ::testing::Test {
    ManualExecutor main;
    std::shared_ptr<ScriptedMediaBackend> backend = std::make_shared<ScriptedMediaBackend>();
    std::unique_ptr<TranscriptPlayer> player = std::make_unique<TranscriptPlayer>(backend, "/s/source.m4a", main);

    // Releases the queued reports and runs the executor until all of them have reached the player.
    void deliver()
    {
        backend->release();
        main.runUntilIdle();
    }
    // Gives the player a known duration, then drops the calls made so far so later takeCalls()
    // checks see only the test's own calls; the ASSERT returns only from this helper.
    void withDuration(double d)
    {
        backend->queueDuration(d);
        deliver();
        ASSERT_EQ(player->duration().get(), d);
        backend->takeCalls();
    }
};

TEST_F(PlayerFixture, OpensTheFileAndStartsPaused)
{
    EXPECT_EQ(backend->openedFile(), "/s/source.m4a");
    EXPECT_EQ(player->currentTime().get(), 0);
    EXPECT_EQ(player->duration().get(), 0);
    EXPECT_FALSE(player->isPlaying().get());
}

// A duration of 0 means no duration is ever reported, and calls holds the expected back-end call,
// in whole milliseconds.
struct SeekCase {
    double duration;
    double target;
    double expected;
    const char* calls;
};

TEST_F(PlayerFixture, SeekClampsToDurationThenToZero)
{
    // Without a duration only zero bounds the target, so 500 stays 500, while every non-finite
    // target falls to 0. With 120, inf clamps to 120 and 1.0005 keeps its exact time but seeks to
    // 1001 ms, because 1000.5 rounds up.
    const SeekCase cases[] = {
        {0, -3, 0, "seek:0"},        {0, 500, 500, "seek:500000"}, {0, nan, 0, "seek:0"},
        {0, inf, 0, "seek:0"},       {0, -inf, 0, "seek:0"},        {120, 500, 120, "seek:120000"},
        {120, -3, 0, "seek:0"},      {120, nan, 0, "seek:0"},       {120, 1.0005, 1.0005, "seek:1001"},
        {120, inf, 120, "seek:120000"},
    };
    // Each case gets its own executor, back-end and player so no position or duration carries
    // over.
    for (const auto& c : cases) {
        ManualExecutor exec;
        auto b = std::make_shared<ScriptedMediaBackend>();
        TranscriptPlayer p(b, "a.m4a", exec);
        if (c.duration > 0) {
            b->queueDuration(c.duration);
            b->release();
            exec.runUntilIdle();
        }
        p.seek(c.target);
        EXPECT_EQ(p.currentTime().get(), c.expected) << c.target << " with duration " << c.duration;
        EXPECT_EQ(b->takeCalls(), c.calls) << c.target;
    }
}

TEST_F(PlayerFixture, SeekMovesThePositionBeforeTheBackEndIsAsked)
{
    double seenAtSeek = -1;
    struct Spy final : MediaBackend {
        TranscriptPlayer* player = nullptr;
        double* seen = nullptr;
        void setListener(MediaBackendListener*) override {}
        void open(const std::filesystem::path&) override {}
        void play() override {}
        void pause() override {}
        // Reads the player's position at the moment the back-end is asked to seek.
        void seek(std::int64_t) override { *seen = player->currentTime().get(); }
    };
    auto spy = std::make_shared<Spy>();
    spy->seen = &seenAtSeek;
    TranscriptPlayer p(spy, "a", main);
    spy->player = &p;
    p.seek(42);
    EXPECT_EQ(seenAtSeek, 42);
}

TEST(TranscriptPlayer, PlayRestartsOnlyWithinTheLastFiftyMilliseconds)
{
    const struct {
        double at;
        const char* calls;
        double after;
    } cases[] = {{119.96, "seek:0 play", 0}, {120, "seek:0 play", 0}, {119.9, "play", 119.9}, {0, "play", 0}};
    for (const auto& c : cases) {
        ManualExecutor main;
        auto backend = std::make_shared<ScriptedMediaBackend>();
        TranscriptPlayer player(backend, "a.m4a", main);
        backend->queueDuration(120);
        backend->queuePosition(c.at);
        backend->release();
        main.runUntilIdle();
        player.play();
        EXPECT_EQ(backend->takeCalls(), c.calls) << c.at;
        EXPECT_EQ(player.currentTime().get(), c.after) << c.at;
        EXPECT_TRUE(player.isPlaying().get());
    }
}

TEST_F(PlayerFixture, PlayWithoutDurationNeverRestarts)
{
    // With no duration there is no end to measure against, so play() keeps position 5.
    backend->queuePosition(5);
    deliver();
    player->play();
    EXPECT_EQ(backend->takeCalls(), "play");
    EXPECT_EQ(player->currentTime().get(), 5);
}

TEST_F(PlayerFixture, PlayFromSkipsTheRestartRule)
{
    withDuration(120);
    // Only 0.01 s before the end, yet the target is sought as asked, giving 119990 ms.
    player->playFrom(119.99);
    EXPECT_EQ(backend->takeCalls(), "seek:119990 play");
    EXPECT_EQ(player->currentTime().get(), 119.99);
    EXPECT_TRUE(player->isPlaying().get());
}

TEST_F(PlayerFixture, EndStopsPlayingAndKeepsThePosition)
{
    withDuration(2);
    player->play();
    backend->queuePosition(1.98);
    // The end report stops playback and keeps 1.98, which is within 0.05 of 2, so the next play()
    // restarts.
    backend->queueEnd();
    deliver();
    EXPECT_FALSE(player->isPlaying().get());
    EXPECT_EQ(player->currentTime().get(), 1.98);
    backend->takeCalls();
    player->play();
    EXPECT_EQ(backend->takeCalls(), "seek:0 play");
}

TEST_F(PlayerFixture, PlayPauseTwiceReturnsToPaused)
{
    player->playPause();
    player->playPause();
    EXPECT_FALSE(player->isPlaying().get());
    EXPECT_EQ(backend->takeCalls(), "play pause");
}

TEST_F(PlayerFixture, ReportsLandOnlyAfterTheCurrentTask)
{
    std::vector<double> seenInTask;
    // release() inside this task posts the report behind the task already queued below, so both
    // tasks still read 0.
    main.post([&] {
        backend->queuePosition(3);
        backend->release();
        seenInTask.push_back(player->currentTime().get());
    });
    main.post([&] { seenInTask.push_back(player->currentTime().get()); });
    main.runUntilIdle();
    // The report was posted behind the task that was already queued.
    EXPECT_EQ(seenInTask, (std::vector<double>{0, 0}));
    EXPECT_EQ(player->currentTime().get(), 3);
}

TEST_F(PlayerFixture, EqualValuesNotifyNothing)
{
    int times = 0;
    // The subscription is held so the observer stays attached while reports arrive.
    auto subscription = player->currentTime().observe([&](double) { ++times; });
    backend->queuePosition(1);
    backend->queuePosition(1);
    backend->queuePosition(nan);
    backend->queuePosition(inf);
    // The repeated 1 is equal and the non-finite reports are dropped, so only 1 and 2 notify.
    backend->queuePosition(2);
    deliver();
    EXPECT_EQ(times, 2);
    EXPECT_EQ(player->currentTime().get(), 2);
}

TEST_F(PlayerFixture, DurationIsSetOnceFromTheFirstFinitePositiveValue)
{
    backend->queueDuration(0);
    backend->queueDuration(nan);
    backend->queueDuration(-4);
    backend->queueDuration(inf);
    // 0, nan, -4 and inf are rejected, 7.5 is the first taken, and the later 9 is ignored.
    backend->queueDuration(7.5);
    backend->queueDuration(9);
    deliver();
    EXPECT_EQ(player->duration().get(), 7.5);
}

TEST_F(PlayerFixture, AFailureKeepsTheDurationAtZero)
{
    backend->queueFailure();
    backend->queueDuration(7.5);
    deliver();
    EXPECT_EQ(player->duration().get(), 0);
    // With no duration after the failure, the seek is not clamped.
    player->seek(500);
    EXPECT_EQ(player->currentTime().get(), 500);
    player->play();
    EXPECT_TRUE(player->isPlaying().get());
}

TEST_F(PlayerFixture, TeardownStopsReportsAndIsHarmlessTwice)
{
    withDuration(10);
    player->play();
    backend->queuePosition(1);
    // This report is posted before teardown, and the one after it comes later; neither may reach
    // the player.
    backend->release(); // posted, not yet run
    player->teardown();
    backend->queuePosition(2);
    backend->release();
    main.runUntilIdle();
    EXPECT_EQ(player->currentTime().get(), 0);
    EXPECT_FALSE(player->isPlaying().get());
    player->teardown();
    // Each teardown pauses the back-end again, hence the two pauses.
    EXPECT_EQ(backend->takeCalls(), "play pause pause");
}

TEST_F(PlayerFixture, DestructionWithQueuedEventsTouchesNothing)
{
    player->play();
    backend->queuePosition(1);
    backend->queueDuration(3);
    backend->queueEnd();
    backend->release();
    // Each queued report is posted as its own task.
    ASSERT_EQ(main.pending(), 3);
    player.reset();
    EXPECT_EQ(main.runUntilIdle(), 3); // the tasks run and find nothing (ASan watches)
    backend->queuePosition(2);
    // After destruction the back-end no longer posts anything.
    EXPECT_EQ(backend->release(), 0);
}

// Times round to the nearest second with halves going up, and non-finite or negative times show
// 00:00.
TEST(TimeLabel, RoundsHalvesAwayAndSwitchesToHoursAt3600)
{
    const struct {
        double seconds;
        const char* label;
    } cases[] = {
        {0, "00:00"},       {59.5, "01:00"},     {59.4, "00:59"},       {3599.4, "59:59"},
        {3599.5, "1:00:00"}, {36000, "10:00:00"}, {-0.4, "00:00"},       {-5, "00:00"},
        {nan, "00:00"},     {inf, "00:00"},      {-inf, "00:00"},       {1e300, "2562047788015215:30:07"},
        {359999.5, "100:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayerBarState::timeLabel(c.seconds), c.label) << c.seconds;
}

TEST_F(PlayerFixture, ScrubIgnoresReportsAndSeeksOnceOnRelease)
{
    withDuration(100);
    PlayerBarState bar(*player);
    backend->queuePosition(10);
    deliver();
    // Dragging starts from the current position, 10.
    bar.dragBegan();
    EXPECT_TRUE(bar.isScrubbing());
    EXPECT_EQ(bar.scrubValue(), 10);
    bar.dragMoved(40);
    // While scrubbing, reports neither move the slider nor change the label, and nothing is sent
    // to the back-end.
    for (double t : {11.0, 12.0, 13.0}) {
        backend->queuePosition(t);
        deliver();
        EXPECT_EQ(bar.sliderValue(), 40);
        EXPECT_EQ(bar.positionLabel(), "00:40");
    }
    EXPECT_EQ(backend->takeCalls(), "");
    bar.dragEnded();
    // Releasing the drag seeks once to the dragged value, 40 s.
    EXPECT_EQ(backend->takeCalls(), "seek:40000");
    EXPECT_FALSE(bar.isScrubbing());
    EXPECT_EQ(bar.sliderValue(), 40);
}

TEST_F(PlayerFixture, ShortFileGivesRangeOneAndNoDurationDisablesTheBar)
{
    PlayerBarState bar(*player);
    EXPECT_FALSE(bar.isEnabled());
    // With no duration the bar is disabled and the range is 1.
    EXPECT_EQ(bar.sliderMaximum(), 1);
    EXPECT_EQ(bar.lengthLabel(), "00:00");
    withDuration(0.4);
    EXPECT_TRUE(bar.isEnabled());
    // A 0.4 s file still gives a range of 1.
    EXPECT_EQ(bar.sliderMaximum(), 1);
    backend->queuePosition(0.4);
    deliver();
    EXPECT_EQ(bar.sliderValue(), 0.4);
    player->seek(5); // clamped to the duration
    EXPECT_EQ(bar.sliderValue(), 0.4);
}

TEST_F(PlayerFixture, SliderValueIsCappedAtTheRange)
{
    PlayerBarState bar(*player);
    player->seek(500); // no duration yet: the seek is not clamped
    // The slider value is capped at the range of 1, while the label shows the full 500 s as 08:20.
    EXPECT_EQ(bar.sliderValue(), 1);
    EXPECT_EQ(bar.positionLabel(), "08:20");
}

} // namespace
} // namespace ostrel
