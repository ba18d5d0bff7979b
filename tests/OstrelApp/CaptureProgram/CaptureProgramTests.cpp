// The running program's capture on the sound rig: a sleep notice in pre-roll
// and during a recording, the call app quitting mid-recording, the menu's
// record prompt without banner buttons and a quit that writes the recording
// first. The sleep inhibitor is held only while wanted and released at the
// end. Runs inside tests/Support/pulse-rig, Xvfb and a private session bus.
#include "Support/AppRig.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ostrel::test::eventually;

class CaptureProgram : public ostrel::test::AppRigTest {
protected:
    void SetUp() override
    {
        makeRig(std::nullopt); // no transcription: recordings are kept, their transcription fails
        if (!rig)
            return;
        // The call app releasing the microphone alone does not end a recording
        // within any of these tests: only the exit watcher can.
        rig->prepare("{\"watchdogSeconds\":2,\"preRollSeconds\":5,\"minCallDurationSeconds\":0}", 30);
        rig->shell("sox -n -r 16000 -c 1 '" + (rig->dir() / "far.wav").string() +
                   "' synth 300 pinknoise vol 0.3 2>/dev/null");
    }

    void startCall() { rig->startCall(rig->dir() / "far.wav"); }

    bool recording() { return rig->statusRow().rfind("Recording", 0) == 0; }

    // The status says "Recording" a moment before both streams deliver and
    // their files take audio; a recording stopped before that holds none and
    // leaves no session.
    void awaitAudio()
    {
        ASSERT_TRUE(eventually(
            [&] { return rig->logged("capture: mic is delivering") && rig->logged("tap is delivering"); }, rig->app()))
            << "the recording gets no audio";
        ASSERT_TRUE(eventually([&] { return tracksWritten(); }, rig->app())) << "the recording's files hold no audio";
    }

    // Both tracks of the session being recorded hold a fragment of audio
    // (the recorders write one a second after the file's header).
    static bool tracksWritten()
    {
        const fs::path sessions = fs::path(std::getenv("XDG_CACHE_HOME")) / "ostrel/sessions";
        const auto holdsAFragment = [](const fs::path& track) {
            std::ifstream in(track, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            return bytes.find("moof") != std::string::npos;
        };
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(sessions, error)) {
            if (holdsAFragment(entry.path() / "mic.m4a") && holdsAFragment(entry.path() / "system.m4a"))
                return true;
        }
        return false;
    }

    // The call-detected banner, once shown with a delay inhibitor taken.
    std::uint32_t awaitCallBanner()
    {
        std::optional<std::uint32_t> id;
        EXPECT_TRUE(eventually([&] { return (id = rig->latestBanner("call_detected")).has_value(); }, rig->app()))
            << "no call banner";
        EXPECT_TRUE(eventually([&] { return rig->heldInhibitors() == 1; }, rig->app())) << "no inhibitor in pre-roll";
        const auto taken = rig->inhibitors();
        if (!taken.empty()) {
            EXPECT_EQ(taken.front(), json({{"what", "sleep"},
                                           {"who", "Ostrel"},
                                           {"why", "Finishing the recording"},
                                           {"mode", "delay"}}));
        }
        return id.value_or(0);
    }

    void recordFromTheBanner()
    {
        const std::uint32_t banner = awaitCallBanner();
        ASSERT_NE(banner, 0u);
        rig->invoke(banner, "record");
        ASSERT_TRUE(eventually([&] { return recording(); }, rig->app())) << rig->statusRow();
        awaitAudio();
    }

    // Session folders holding both the audio and the metadata.
    int writtenSessions()
    {
        int written = 0;
        std::error_code error;
        for (const fs::path& folder : rig->sessions())
            written += fs::exists(folder / "source.m4a", error) && fs::exists(folder / "meta.json", error);
        return written;
    }

    void quitAndExpectEveryInhibitorReleased()
    {
        rig->app().signal(SIGTERM);
        EXPECT_EQ(rig->app().wait(), 0);
        // fake-logind sees the ended program's inhibitors go.
        EXPECT_TRUE(eventually([&] { return rig->heldInhibitors() == 0; }))
            << json(rig->inhibitors()).dump();
    }
};

TEST_F(CaptureProgram, SleepInPreRollAbandonsThePromptAndReleasesTheInhibitor)
{
    rig->start();
    startCall();
    awaitCallBanner();
    ASSERT_FALSE(HasFailure());
    rig->sleep(true);
    EXPECT_TRUE(eventually([&] { return rig->logged("capture: system sleep -> abandoning the pre-roll prompt"); }, rig->app()));
    EXPECT_TRUE(eventually([&] { return rig->heldInhibitors() == 0; }, rig->app())) << json(rig->inhibitors()).dump();
    EXPECT_FALSE(recording());
    rig->sleep(false);
    rig->endCall();
    quitAndExpectEveryInhibitorReleased();
    EXPECT_TRUE(rig->sessions().empty());
}

TEST_F(CaptureProgram, SleepDuringARecordingFinalisesTheSession)
{
    rig->start();
    startCall();
    ASSERT_NO_FATAL_FAILURE(recordFromTheBanner());
    rig->sleep(true);
    EXPECT_TRUE(eventually([&] { return rig->logged("capture: system sleep -> finalizing the recording"); }, rig->app()));
    EXPECT_TRUE(eventually([&] { return writtenSessions() == 1; }, rig->app()));
    rig->sleep(false);
    rig->endCall();
    quitAndExpectEveryInhibitorReleased();
}

TEST_F(CaptureProgram, TheCallAppQuittingEndsTheRecording)
{
    rig->start();
    startCall();
    ASSERT_NO_FATAL_FAILURE(recordFromTheBanner());
    // The processes are found once the sound server attributes the call.
    ASSERT_TRUE(eventually([&] { return rig->logged("process(es) of us.zoom.xos"); }, rig->app())) << "no exit watch";
    rig->endCall(SIGKILL);
    EXPECT_TRUE(eventually([&] { return rig->logged("capture: call app us.zoom.xos terminated"); }, rig->app()));
    EXPECT_TRUE(eventually([&] { return writtenSessions() == 1; }, rig->app()));
    quitAndExpectEveryInhibitorReleased();
}

// A notification server without actions: the record prompt is in the menu,
// and a quit during the recording it started writes the session first.
TEST_F(CaptureProgram, TheMenuPromptStartsARecordingThatAQuitWritesBeforeExiting)
{
    rig->start({"--caps", "body"});
    startCall();
    ASSERT_TRUE(eventually([&] { return rig->menuHas("Record this call?"); }, rig->app())) << "no record prompt in the menu";
    ASSERT_TRUE(rig->click("Yes"));
    ASSERT_TRUE(eventually([&] { return rig->tooltip().find("Recording") != std::string::npos; }, rig->app()))
        << rig->tooltip();
    ASSERT_NO_FATAL_FAILURE(awaitAudio());
    EXPECT_EQ(writtenSessions(), 0);
    rig->app().signal(SIGTERM);
    ASSERT_EQ(rig->app().wait(), 0);
    EXPECT_EQ(writtenSessions(), 1) << "the program exited before writing the recording";
    EXPECT_TRUE(eventually([&] { return rig->heldInhibitors() == 0; })) << json(rig->inhibitors()).dump();
}

// A recording none of whose tracks can be written (a file stands where the
// temporary tracks' folder goes; a file stops root too): it ends at once,
// without Stop, the status shows no recording, and the user is told once
// what happened and why, in the interface's words.
TEST_F(CaptureProgram, ARecordingThatCannotBeWrittenEndsAtOnceAndIsToldOnce)
{
    const fs::path cache = fs::path(std::getenv("XDG_CACHE_HOME")) / "ostrel";
    fs::create_directories(cache);
    std::ofstream(cache / "sessions") << "in the way";
    rig->start();
    startCall();
    const std::uint32_t banner = awaitCallBanner();
    ASSERT_NE(banner, 0u);
    rig->invoke(banner, "record");
    const auto failures = [&] {
        std::vector<std::string> bodies;
        for (const auto& shown : rig->banners())
            if (shown.value("summary", "") == "Recording failed")
                bodies.push_back(shown.value("body", ""));
        return bodies;
    };
    ASSERT_TRUE(eventually([&] { return !failures().empty(); }, rig->app())) << "the failure was not told";
    EXPECT_TRUE(eventually([&] { return rig->statusRow() == "Ready"; }, rig->app())) << rig->statusRow();
    rig->endCall();
    quitAndExpectEveryInhibitorReleased();

    // The program has ended: every banner it posted is in.
    EXPECT_EQ(failures(), std::vector<std::string>{"Nothing was kept: Ostrel could not write the recording to its "
                                                   "temporary folder (the system refused the write; the log has the "
                                                   "details)."});
    EXPECT_TRUE(rig->logged("capture: no track can be written -> stopping the recording"));
    EXPECT_TRUE(rig->sessions().empty());
}

} // namespace
