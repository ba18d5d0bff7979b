// The whole loop in the running program: a call on the rig's sound server is
// detected, recorded, finalised, transcribed by the real service (started on
// demand by the program's client) and announced; the tray menu lists it.
// Runs inside tests/Support/pulse-rig, Xvfb and a private session bus.
#include "Support/AppRig.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ostrel::test::AppRig;
using ostrel::test::CommandRun;
using ostrel::test::eventually;
using ostrel::test::readFile;
using ostrel::test::run;

// The source tree path, supplied by the build, used to reach the test-model script.
const std::string kSource = OSTREL_SOURCE_DIR;

// Single quotes keep a path with spaces together as one shell word.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class AppEndToEnd : public ostrel::test::AppRigTest {
protected:
    void SetUp() override
    {
        makeRig(fs::path(OSTREL_SERVICE_PROGRAM));
        // Nothing more to prepare when no rig was made.
        if (!rig)
            return;
        // The service exits after three idle seconds; the final check waits for that exit.
        rig->environment().set("OSTREL_SERVICE_EXIT_SECONDS", "3");
        // Settings for the run; a zero minimum call duration keeps the short test call from being
        // discarded as too brief.
        rig->prepare("{\"language\":\"ru\",\"sttEngine\":\"gigaam\",\"watchdogSeconds\":2,"
                     "\"preRollSeconds\":5,\"minCallDurationSeconds\":0}",
                     1);

        // Models are installed below XDG_DATA_HOME, in ostrel/models.
        const fs::path models = fs::path(std::getenv("XDG_DATA_HOME")) / "ostrel/models";
        // Builds a scripted model for the gigaam engine in the Russian pack folder.
        rig->shell("/usr/bin/python3 " + kSource + "/scripts/ml/make_test_models.py gigaam "
                   + quoted(models / "speech-ru-pack") + " --kind scripted > /dev/null");
        // Tones the scripted Russian model reads as "привет мир", twice: the
        // status may say "Recording" a moment before the microphone stream
        // delivers, and the first copy can lose its start. The far side's
        // speech lasts longer than the call.
        rig->shell("sox -n -r 48000 -c 1 " + quoted(dir() / "tones.wav")
                   + " synth 0.5 sine 500 : synth 0.5 sine 1000 : synth 0.5 sine 2000 : synth 1 sine 500 vol 0"
                     " : synth 0.5 sine 500 : synth 0.5 sine 1000 : synth 0.5 sine 2000 2>/dev/null");
        // Spoken far-side audio, repeated thirty times in the next step.
        rig->shell("espeak-ng -v en -w " + quoted(dir() / "far.wav") + " 'good morning, this is the far side speaking'");
        rig->shell("sox " + quoted(dir() / "far.wav") + " " + quoted(dir() / "far-long.wav") + " repeat 30");
    }

    const ostrel::test::TempDir& dir() const { return rig->dir(); }
    std::vector<json> banners() { return rig->banners(); }
    std::string log() { return rig->log(); }
    void startCall() { rig->startCall(dir() / "far-long.wav"); }
    // Plays the tones on the rig device mic_feed; the shell step returns once playback ends.
    void speakIntoTheMicrophone() { rig->shell("paplay -d mic_feed " + quoted(dir() / "tones.wav")); }

    // The single session folder in the default library.
    std::optional<fs::path> sessionFolder()
    {
        // Returns nullopt unless exactly one folder exists, so a stray second session fails the
        // check.
        const auto found = rig->sessions();
        if (found.size() != 1)
            return std::nullopt;
        return found.front();
    }

    // Whether a service process started for this test's runtime folder lives.
    bool serviceRunning()
    {
        // The runtime folder tells this test's service apart from any other service process on the
        // machine.
        const std::string marker = std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR");
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename();
            // Only entries with all-numeric names are processes.
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code linkError;
            // Skips processes whose executable is not the service program, including those whose
            // link cannot be read.
            if (fs::read_symlink(entry.path() / "exe", linkError) != fs::path(OSTREL_SERVICE_PROGRAM))
                continue;
            // The environ file holds NUL-separated VAR=value entries.
            const std::string environment = readFile(entry.path() / "environ");
            size_t at = 0;
            while (at < environment.size()) {
                const size_t end = environment.find('\0', at);
                // For the last entry, end is npos; compare then clamps the length to the rest of
                // the string.
                if (environment.compare(at, end - at, marker) == 0)
                    return true;
                // No further NUL means the last entry has been checked.
                if (end == std::string::npos)
                    break;
                at = end + 1;
            }
        }
        return false;
    }

    // What every case expects once the transcript is announced.
    void expectTheSessionTranscribedAndListed()
    {
        const auto folder = sessionFolder();
        ASSERT_TRUE(folder) << "no single session folder";
        const std::string name = folder->filename();
        // The name must have the pattern's length and end in -call after its 16 date and time
        // characters.
        ASSERT_EQ(name.size(), std::string("DD.MM.YYYY-HH.MM-call").size()) << name;
        EXPECT_EQ(name.substr(16), "-call");

        const auto streams = run("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 "
                                 + quoted(*folder / "source.m4a"));
        // Expects one AAC stream with two channels.
        EXPECT_EQ(streams.out, "aac,2\n");

        // Parsed without exceptions: bad JSON yields a discarded value, and the next check fails.
        const json meta = json::parse(readFile(*folder / "meta.json"), nullptr, false);
        ASSERT_TRUE(meta.is_object());
        EXPECT_EQ(meta.value("kind", ""), "recorded");
        EXPECT_EQ(meta["source"].value("app_bundle_id", ""), "us.zoom.xos");
        EXPECT_EQ(meta["transcript"].value("status", ""), "ready");
        EXPECT_EQ(meta["transcript"].value("stt_engine", ""), "gigaam");
        const std::string transcript = readFile(*folder / "transcript.md.txt");
        EXPECT_NE(transcript.find("привет"), std::string::npos) << transcript << "\nlog:\n" << log();

        // Banners must not expose the session folder's path.
        for (const auto& banner : banners())
            EXPECT_EQ(banner.dump().find(folder->string()), std::string::npos) << "a banner holds the path: " << banner;

        // "DD.MM.YYYY-HH.MM-call" -> "• DD.MM.YYYY HH:MM - Zoom - "
        const std::string row = "• " + name.substr(0, 10) + " " + name.substr(11, 2) + ":" + name.substr(14, 2) + " - Zoom - ";
        const auto shown = rig->dump();
        ASSERT_TRUE(shown);
        bool listed = false;
        // A menu label counts when it starts with the expected row (rfind at 0).
        for (const auto& item : (*shown)["menu"])
            listed |= item.value("label", "").rfind(row, 0) == 0;
        EXPECT_TRUE(listed) << "no row starting with \"" << row << "\" in\n" << (*shown)["menu"].dump(1);
        const std::string tooltip = (*shown)["tooltip"].value("title", "");
        // The tooltip title must start with the ready text.
        EXPECT_EQ(tooltip.rfind("Ostrel - Ready", 0), 0u) << tooltip;

        // SIGTERM must end the app with exit status 0; the service then leaves on its own after
        // its idle delay.
        rig->app().signal(SIGTERM);
        EXPECT_EQ(rig->app().wait(), 0);
        EXPECT_TRUE(eventually([&] { return !serviceRunning(); })) << "the service did not exit after its idle delay";
    }
};

TEST_F(AppEndToEnd, ACallAnsweredOnItsBannersBecomesAnAnnouncedTranscript)
{
    // The start options answer the record and stop banners on their own.
    rig->start({"--auto", "record=500", "--auto", "stop=500"});
    startCall();
    // Waits for the status row to start with Recording before any sound is played.
    ASSERT_TRUE(eventually([&] { return rig->statusRow().rfind("Recording", 0) == 0; }, rig->app()))
        << "no recording; banners: " << json(banners()).dump();
    speakIntoTheMicrophone();
    rig->endCall();
    // The transcript banner marks the end of the loop.
    ASSERT_TRUE(eventually([&] { return rig->bannerShown("transcript_ready"); }, rig->app()))
        << "no transcript banner; banners: " << json(banners()).dump() << "\nlog:\n" << log();

    // Only banner entries with a summary are counted.
    std::vector<json> kinds;
    for (const auto& banner : banners())
        if (banner.contains("summary"))
            kinds.push_back(banner);
    ASSERT_EQ(kinds.size(), 4u) << json(kinds).dump(1);
    // The expected categories in order; each action id is followed by its label.
    const std::pair<const char*, std::vector<std::string>> expected[] = {
        {"call_detected", {"record", "Record", "skip", "Skip"}},
        {"call_ended", {"stop", "Stop", "continue", "Continue"}},
        {"transcript_error", {}}, // the recording-saved banner's category
        {"transcript_ready", {"open_transcript", "Open Transcript", "reveal", "Show in File Manager"}},
    };
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(AppRig::category(kinds[i]), expected[i].first) << kinds[i];
        EXPECT_EQ(kinds[i]["actions"].get<std::vector<std::string>>(), expected[i].second) << kinds[i];
    }
    // Urgency 2 is critical in the desktop notification spec, so the call-detected banner asks for
    // attention.
    EXPECT_EQ(kinds[0]["hints"].value("urgency", 0), 2);
    // The third banner, in the error category, is the saved-recording notice.
    EXPECT_EQ(kinds[2].value("summary", ""), "Recording saved");
    expectTheSessionTranscribedAndListed();
}

// A notification server without actions: the prompts move into the tray menu
// and are answered there.
TEST_F(AppEndToEnd, ACallAnsweredInTheMenuReachesTheSameTranscript)
{
    // A server that supports only a body, so the prompts go to the tray menu.
    rig->start({"--caps", "body"});
    startCall();
    // The menu item appears only after detection, so the click is retried.
    ASSERT_TRUE(eventually([&] { return rig->click("Yes"); }, rig->app())) << "no record prompt in the menu";
    ASSERT_TRUE(eventually([&] { return rig->statusRow().rfind("Recording", 0) == 0; }, rig->app())) << rig->statusRow();
    speakIntoTheMicrophone();
    rig->endCall();
    // The second Yes answers the stop prompt after the call ends.
    ASSERT_TRUE(eventually([&] { return rig->click("Yes"); }, rig->app())) << "no stop prompt in the menu";
    ASSERT_TRUE(eventually([&] { return rig->bannerShown("transcript_ready"); }, rig->app()))
        << "no transcript banner; banners: " << json(banners()).dump() << "\nlog:\n" << log();
    expectTheSessionTranscribedAndListed();
}

} // namespace
