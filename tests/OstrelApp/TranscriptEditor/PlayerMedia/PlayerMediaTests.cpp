// TranscriptPlayer over QtMediaBackend on a generated 2 s AAC file (the
// format of session audio), on the Qt loop through QtMainExecutor.
#include "OstrelApp/Desktop/QtMainExecutor.hpp"
#include "OstrelApp/Desktop/QtMediaBackend.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/Patience.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Runs the Qt loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int milliseconds = test::patienceMs())
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Runs the Qt loop until the events posted so far have been delivered.
bool spinPastPosted()
{
    bool passed = false;
    QTimer::singleShot(0, [&passed] { passed = true; });
    return spinUntil([&passed] { return passed; });
}

// The Qt back-end, telling the test when it has given up on its file: its
// last word on loading it.
class WatchedBackend final : public MediaBackend, private MediaBackendListener {
public:
    bool hasFailed() const { return failed_; }

    void setListener(MediaBackendListener* listener) override
    {
        listener_ = listener;
        inner_.setListener(listener ? this : nullptr);
    }
    void open(const fs::path& file) override { inner_.open(file); }
    void play() override { inner_.play(); }
    void pause() override { inner_.pause(); }
    void seek(std::int64_t milliseconds) override { inner_.seek(milliseconds); }

private:
    void positionReported(double seconds) override { listener_->positionReported(seconds); }
    void durationReported(double seconds) override { listener_->durationReported(seconds); }
    void endReached() override { listener_->endReached(); }
    void failed() override
    {
        failed_ = true;
        listener_->failed();
    }

    QtMediaBackend inner_;
    MediaBackendListener* listener_ = nullptr;
    bool failed_ = false;
};

struct PlayerMedia : ::testing::Test {
    static inline std::unique_ptr<test::TempDir> dir;
    static inline fs::path audio;

    static void SetUpTestSuite()
    {
        dir = std::make_unique<test::TempDir>();
        audio = *dir / "source.m4a";
        test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2", "-c:a",
                      "aac", "-b:a", "96k", audio.string()});
    }
    static void TearDownTestSuite() { dir.reset(); }

    void SetUp() override
    {
        if (!QtMediaBackend::hasAudioOutput())
            GTEST_SKIP() << "Qt lists no audio output";
        main = std::make_unique<QtMainExecutor>();
    }

    std::unique_ptr<TranscriptPlayer> open(const fs::path& file)
    {
        return std::make_unique<TranscriptPlayer>(std::make_shared<QtMediaBackend>(), file, *main);
    }

    std::unique_ptr<QtMainExecutor> main;
};

TEST_F(PlayerMedia, PlaysToTheEndAtFourReportsASecondAndRestarts)
{
    auto player = open(audio);
    ASSERT_TRUE(spinUntil([&] { return player->duration().get() > 0; }));
    EXPECT_NEAR(player->duration().get(), 2.0, 0.05);

    struct Report {
        qint64 at;
        double t;
    };
    std::vector<Report> reports;
    QElapsedTimer clock;
    auto subscription = player->currentTime().observe([&](double t) { reports.push_back({clock.elapsed(), t}); });
    clock.start();
    player->play();
    ASSERT_TRUE(spinUntil([&] { return !player->isPlaying().get(); }));

    EXPECT_NEAR(player->currentTime().get(), player->duration().get(), 0.05);
    // About four reports a second while playing, rising. The rate is taken
    // between the first and the last report, so a slow start on a loaded
    // machine doesn't count; the back-end's clock may step back by a
    // millisecond or two between polls.
    ASSERT_GE(reports.size(), 3u);
    for (std::size_t k = 1; k < reports.size(); ++k)
        EXPECT_GE(reports[k].t, reports[k - 1].t - 0.005);
    const double span = (reports.back().at - reports.front().at) / 1000.0;
    ASSERT_GT(span, 0.5);
    const double rate = (reports.size() - 1) / span;
    EXPECT_GE(rate, 2.5);
    EXPECT_LE(rate, 6.0);

    player->play();
    EXPECT_EQ(player->currentTime().get(), 0); // restarted from the beginning
    reports.clear();
    clock.restart();
    // Known fault of Qt's FFmpeg back-end, seen about one run in four on a
    // loaded machine: right after a restart from the end it reports the old
    // end once more, and the player stops. A second play() must then restart.
    const auto restarted = [&] {
        return spinUntil([&] { return (!reports.empty() && reports.back().t < 0.6) || !player->isPlaying().get(); })
            && player->isPlaying().get();
    };
    if (!restarted()) {
        std::cerr << "PlayerMedia: the back-end reported a stale end after the restart; playing again\n";
        reports.clear();
        player->play();
        EXPECT_EQ(player->currentTime().get(), 0);
        ASSERT_TRUE(restarted());
    }
    EXPECT_LT(reports.back().t, 0.6);
    player->teardown();
}

TEST_F(PlayerMedia, SeekLandsWhereAsked)
{
    auto player = open(audio);
    ASSERT_TRUE(spinUntil([&] { return player->duration().get() > 0; }));
    player->seek(1.0);
    std::vector<double> reports;
    auto subscription = player->currentTime().observe([&](double t) { reports.push_back(t); });
    player->play();
    ASSERT_TRUE(spinUntil([&] { return !reports.empty(); }));
    EXPECT_GE(reports.front(), 0.99);
    EXPECT_LT(reports.front(), 1.5);
    player->teardown();
}

TEST_F(PlayerMedia, AnUnplayableFileKeepsTheDurationAtZero)
{
    test::writeFile(*dir / "broken.m4a", std::string(4096, 'x'));
    const auto backend = std::make_shared<WatchedBackend>();
    auto player = std::make_unique<TranscriptPlayer>(backend, *dir / "broken.m4a", *main);
    ASSERT_TRUE(spinUntil([&] { return backend->hasFailed(); })) << "the back-end never gave up on the file";
    player->play();
    ASSERT_TRUE(spinPastPosted()); // the player's tasks for the failure and the play
    EXPECT_EQ(player->duration().get(), 0);
    player.reset(); // late signals find nothing
    ASSERT_TRUE(spinPastPosted());
}

} // namespace
} // namespace ostrel

int main(int argc, char** argv)
{
    ostrel::QtMediaBackend::preferFFmpeg();
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
