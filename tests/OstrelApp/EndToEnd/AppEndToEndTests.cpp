// The whole loop in the running program: a call on the rig's sound server is
// detected, recorded, finalised, transcribed by the real service (started on
// demand by the program's client) and announced; the tray menu lists it.
// Runs inside tests/Support/pulse-rig, Xvfb and a private session bus.
#include "Support/ChildProcess.hpp"
#include "Support/JsonLines.hpp"
#include "Support/TempEnvironment.hpp"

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
using ostrel::test::Child;
using ostrel::test::CommandRun;
using ostrel::test::eventually;
using ostrel::test::readFile;
using ostrel::test::readJsonLines;
using ostrel::test::run;

const std::string kBuild = OSTREL_BUILD_DIR;
const std::string kSource = OSTREL_SOURCE_DIR;
const std::string kApp = kBuild + "/src/OstrelApp/Ostrel";
const std::string kHost = kBuild + "/tests/Fakes/FakeTrayHost/fake-tray-host";
const std::string kNotifyd = kBuild + "/tests/Fakes/FakeNotifyd/fake-notifyd";
const std::string kCtl = kBuild + "/tools/ostrelctl/ostrelctl";

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The category of a logged banner without the desktop prefix, or "".
std::string category(const json& banner)
{
    const auto hints = banner.find("hints");
    if (hints == banner.end() || !hints->contains("category") || !(*hints)["category"].is_string())
        return "";
    const std::string text = (*hints)["category"];
    return text.rfind("x-ostrel.", 0) == 0 ? text.substr(9) : text;
}

class AppEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* rigFolder = std::getenv("OSTREL_PULSE_RIG");
        if (!rigFolder)
            GTEST_SKIP() << "runs inside tests/Support/pulse-rig";
        rig = rigFolder;
        env.setMessagesLocale("en_US.UTF-8");
        env.set("OSTREL_SERVICE_EXEC", std::string(OSTREL_SERVICE_PROGRAM));
        env.set("OSTREL_SERVICE_EXIT_SECONDS", "3");

        ctl("defaults write com.vendrix.Ostrel.settings --data "
            "'{\"language\":\"ru\",\"sttEngine\":\"gigaam\",\"watchdogSeconds\":2,"
            "\"preRollSeconds\":5,\"minCallDurationSeconds\":0}'");
        ctl("eula accept");
        ctl("defaults write com.vendrix.Ostrel.onboardingComplete --bool true");
        for (const char* key : {"detect.startDebounce", "detect.endDebounce", "detect.acquireDebounce"})
            ctl(std::string("defaults write ") + key + " --float 1");

        const fs::path models = fs::path(std::getenv("XDG_DATA_HOME")) / "ostrel/models";
        shell("/usr/bin/python3 " + kSource + "/scripts/ml/make_test_models.py gigaam "
              + quoted(models / "speech-ru-pack") + " --kind scripted > /dev/null");
        // Tones the scripted Russian model reads as "привет мир", twice: the
        // status may say "Recording" a moment before the microphone stream
        // delivers, and the first copy can lose its start. The far side's
        // speech lasts longer than the call.
        shell("sox -n -r 48000 -c 1 " + quoted(dir / "tones.wav")
              + " synth 0.5 sine 500 : synth 0.5 sine 1000 : synth 0.5 sine 2000 : synth 1 sine 500 vol 0"
                " : synth 0.5 sine 500 : synth 0.5 sine 1000 : synth 0.5 sine 2000 2>/dev/null");
        shell("espeak-ng -v en -w " + quoted(dir / "far.wav") + " 'good morning, this is the far side speaking'");
        shell("sox " + quoted(dir / "far.wav") + " " + quoted(dir / "far-long.wav") + " repeat 30");
    }

    void ctl(const std::string& arguments) { shell(kCtl + " " + arguments + " > /dev/null"); }

    void shell(const std::string& command)
    {
        const CommandRun result = run(command);
        ASSERT_EQ(result.status, 0) << command;
    }

    void startDesktop(std::vector<std::string> notifydArguments)
    {
        notifydArguments.insert(notifydArguments.begin(), {kNotifyd, "--log", (dir / "n.jsonl").string()});
        notifyd.emplace(notifydArguments, (dir / "notifyd.out").string());
        host.emplace(std::vector<std::string>{kHost, "serve"}, (dir / "host.out").string());
        ASSERT_TRUE(eventually([&] {
            return readFile(dir / "notifyd.out").find("ready") != std::string::npos
                && readFile(dir / "host.out").find("ready") != std::string::npos;
        })) << "the fake desktop did not start";
        app.emplace(std::vector<std::string>{kApp}, (dir / "app.out").string());
        ASSERT_TRUE(eventually([&] { return dump().has_value(); })) << "the program registered no tray item";
    }

    std::optional<json> dump()
    {
        const CommandRun result = run(kHost + " dump");
        if (result.status != 0)
            return std::nullopt;
        return json::parse(result.out, nullptr, false);
    }

    // The menu's first row: the status line.
    std::string statusRow()
    {
        const auto shown = dump();
        if (!shown || !shown->is_object() || !shown->contains("menu") || (*shown)["menu"].empty())
            return "";
        return (*shown)["menu"][0].value("label", "");
    }

    std::vector<json> banners() { return readJsonLines(dir / "n.jsonl"); }

    std::string log() { return readFile(fs::path(std::getenv("XDG_STATE_HOME")) / "ostrel/logs/ostrel.log"); }

    bool bannerShown(const std::string& wanted)
    {
        for (const auto& banner : banners())
            if (category(banner) == wanted)
                return true;
        return false;
    }

    // The rig's "zoom": one copy records the microphone, another plays the far
    // side to the speakers, as a call application does.
    void startCall()
    {
        const std::string zoom = (rig / "bin/zoom").string();
        callMic.emplace(std::vector<std::string>{zoom, "--record", "-d", "virtual_mic"}, "/dev/null");
        callSpeaker.emplace(
            std::vector<std::string>{zoom, "--playback", "-d", "speakers", "--file-format=wav", (dir / "far-long.wav").string()},
            (dir / "speaker.out").string());
    }

    void speakIntoTheMicrophone() { shell("paplay -d mic_feed " + quoted(dir / "tones.wav")); }

    void endCall()
    {
        callMic.reset();
        callSpeaker.reset();
    }

    // The single session folder in the default library.
    std::optional<fs::path> sessionFolder()
    {
        const fs::path library = env.home() / "Documents/Ostrel";
        std::optional<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(library, error)) {
            if (!entry.is_directory() || entry.path().filename().string().rfind('.', 0) == 0)
                continue;
            if (found)
                return std::nullopt; // more than one
            found = entry.path();
        }
        return found;
    }

    // Whether a service process started for this test's runtime folder lives.
    bool serviceRunning()
    {
        const std::string marker = std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR");
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code linkError;
            if (fs::read_symlink(entry.path() / "exe", linkError) != fs::path(OSTREL_SERVICE_PROGRAM))
                continue;
            const std::string environment = readFile(entry.path() / "environ");
            size_t at = 0;
            while (at < environment.size()) {
                const size_t end = environment.find('\0', at);
                if (environment.compare(at, end - at, marker) == 0)
                    return true;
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
        ASSERT_EQ(name.size(), std::string("DD.MM.YYYY-HH.MM-call").size()) << name;
        EXPECT_EQ(name.substr(16), "-call");

        const auto streams = run("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 "
                                 + quoted(*folder / "source.m4a"));
        EXPECT_EQ(streams.out, "aac,2\n");

        const json meta = json::parse(readFile(*folder / "meta.json"), nullptr, false);
        ASSERT_TRUE(meta.is_object());
        EXPECT_EQ(meta.value("kind", ""), "recorded");
        EXPECT_EQ(meta["source"].value("app_bundle_id", ""), "us.zoom.xos");
        EXPECT_EQ(meta["transcript"].value("status", ""), "ready");
        EXPECT_EQ(meta["transcript"].value("stt_engine", ""), "gigaam");
        const std::string transcript = readFile(*folder / "transcript.md.txt");
        EXPECT_NE(transcript.find("привет"), std::string::npos) << transcript << "\nlog:\n" << log();

        for (const auto& banner : banners())
            EXPECT_EQ(banner.dump().find(folder->string()), std::string::npos) << "a banner holds the path: " << banner;

        // "DD.MM.YYYY-HH.MM-call" -> "• DD.MM.YYYY HH:MM - Zoom - "
        const std::string row = "• " + name.substr(0, 10) + " " + name.substr(11, 2) + ":" + name.substr(14, 2) + " - Zoom - ";
        const auto shown = dump();
        ASSERT_TRUE(shown && shown->is_object());
        bool listed = false;
        for (const auto& item : (*shown)["menu"])
            listed |= item.value("label", "").rfind(row, 0) == 0;
        EXPECT_TRUE(listed) << "no row starting with \"" << row << "\" in\n" << (*shown)["menu"].dump(1);
        const std::string tooltip = (*shown)["tooltip"].value("title", "");
        EXPECT_EQ(tooltip.rfind("Ostrel - Ready", 0), 0u) << tooltip;

        app->signal(SIGTERM);
        EXPECT_EQ(app->wait(20s), 0);
        EXPECT_TRUE(eventually([&] { return !serviceRunning(); }, 30s)) << "the service did not exit after its idle delay";
    }

    ostrel::test::TempEnvironment env;
    ostrel::test::TempDir dir;
    fs::path rig;
    std::optional<Child> notifyd, host, app, callMic, callSpeaker;
};

TEST_F(AppEndToEnd, ACallAnsweredOnItsBannersBecomesAnAnnouncedTranscript)
{
    startDesktop({"--auto", "record=500", "--auto", "stop=500"});
    startCall();
    ASSERT_TRUE(eventually([&] { return statusRow().rfind("Recording", 0) == 0; }, 60s))
        << "no recording; banners: " << json(banners()).dump();
    speakIntoTheMicrophone();
    endCall();
    ASSERT_TRUE(eventually([&] { return bannerShown("transcript_ready"); }, 180s))
        << "no transcript banner; banners: " << json(banners()).dump() << "\nlog:\n" << log();

    std::vector<json> kinds;
    for (const auto& banner : banners())
        if (banner.contains("summary"))
            kinds.push_back(banner);
    ASSERT_EQ(kinds.size(), 4u) << json(kinds).dump(1);
    const std::pair<const char*, std::vector<std::string>> expected[] = {
        {"call_detected", {"record", "Record", "skip", "Skip"}},
        {"call_ended", {"stop", "Stop", "continue", "Continue"}},
        {"transcript_error", {}}, // the recording-saved banner's category
        {"transcript_ready", {"open_transcript", "Open Transcript", "reveal", "Show in File Manager"}},
    };
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(category(kinds[i]), expected[i].first) << kinds[i];
        EXPECT_EQ(kinds[i]["actions"].get<std::vector<std::string>>(), expected[i].second) << kinds[i];
    }
    EXPECT_EQ(kinds[0]["hints"].value("urgency", 0), 2);
    EXPECT_EQ(kinds[2].value("summary", ""), "Recording saved");
    expectTheSessionTranscribedAndListed();
}

// A notification server without actions: the prompts move into the tray menu
// and are answered there.
TEST_F(AppEndToEnd, ACallAnsweredInTheMenuReachesTheSameTranscript)
{
    startDesktop({"--caps", "body"});
    startCall();
    ASSERT_TRUE(eventually([&] { return run(kHost + " click Yes").status == 0; }, 60s)) << "no record prompt in the menu";
    ASSERT_TRUE(eventually([&] { return statusRow().rfind("Recording", 0) == 0; }, 30s)) << statusRow();
    speakIntoTheMicrophone();
    endCall();
    ASSERT_TRUE(eventually([&] { return run(kHost + " click Yes").status == 0; }, 60s)) << "no stop prompt in the menu";
    ASSERT_TRUE(eventually([&] { return bannerShown("transcript_ready"); }, 180s))
        << "no transcript banner; banners: " << json(banners()).dump() << "\nlog:\n" << log();
    expectTheSessionTranscribedAndListed();
}

} // namespace
