// A whole recording under tests/Support/pulse-rig: a fake "zoom" call (near
// speech into the microphone, far speech out of its speaker stream) is
// detected, confirmed, recorded and finalised by `ostrelctl capture record`.
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Media/AudioFileReader.hpp"

#include "Support/PulseRig.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <regex>
#include <sys/stat.h>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;
namespace fs = std::filesystem;

namespace {

// Returns only the permission bits, or 0 when stat fails, so a missing path fails the 0600 and
// 0700 checks.
unsigned modeOf(const fs::path& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// RMS per 100 ms for each channel.
std::vector<std::pair<float, float>> loudness(const fs::path& file)
{
    // Loudness is computed over 100 ms frames; a 48000 Hz file, for example, gives frames of 4800
    // samples per channel.
    AudioFileReader reader(file);
    EXPECT_EQ(reader.channels(), 2);
    const size_t frame = size_t(reader.sampleRate() / 10);
    std::vector<float> left, right;
    reader.read([&](std::span<const float* const> planes, size_t n) {
        left.insert(left.end(), planes[0], planes[0] + n);
        right.insert(right.end(), planes[1], planes[1] + n);
    });
    std::vector<std::pair<float, float>> out;
    // Any trailing partial frame is dropped, so every RMS value covers exactly one full frame.
    for (size_t at = 0; at + frame <= left.size(); at += frame) {
        double l = 0, r = 0;
        for (size_t i = at; i < at + frame; ++i) {
            // Squares are summed in double so that long frames do not lose precision before the
            // square root.
            l += double(left[i]) * left[i];
            r += double(right[i]) * right[i];
        }
        out.emplace_back(float(std::sqrt(l / double(frame))), float(std::sqrt(r / double(frame))));
    }
    return out;
}

TEST(EndToEndRecording, AFakeZoomCallBecomesAStereoSession)
{
    TempEnvironment env;
    TempDir work;
    const auto library = work / "library";

    // Short detection, a 3 s pre-roll and a 2 s wind-down.
    auto defaults = std::make_shared<JsonFileUserDefaults>(Paths::userDefaultsFile());
    // The settings give a 3 s pre-roll and a 2 s watchdog, and a minimum call duration of 0, so
    // that a call lasting a few seconds is still finalised.
    auto settings = OstrelSettings::defaults();
    settings.preRollSeconds = 3;
    settings.watchdogSeconds = 2;
    settings.minCallDurationSeconds = 0;
    UserDefaultsSettingsStore(defaults).save(settings);
    // These detection keys are far shorter than the 5 s defaults, so the call is detected and
    // confirmed within the seconds the script runs.
    for (const auto& [key, value] : std::vector<std::pair<std::string, double>>{
             {"detect.startDebounce", 1}, {"detect.outputOverlap", 0.5}, {"detect.endDebounce", 1},
             {"detect.releaseDebounce", 1}, {"detect.acquireDebounce", 1}, {"detect.minHoldSeconds", 1}})
        defaults->set(key, value);

    const auto dir = work.path().string();
    ASSERT_EQ(shell("espeak-ng -w " + dir + "/near.wav 'this is the near side of the call speaking now'"), 0);
    ASSERT_EQ(shell("espeak-ng -v en+f3 -w " + dir + "/far.wav 'and this is the far side answering'"), 0);
    // Makes 4 s of raw 16 kHz mono signed 16-bit silence and converts the far speech to the same
    // format, matching the raw playback flags of the speaker stream.
    ASSERT_EQ(shell("sox -q -n -r 16000 -c 1 -b 16 -e signed " + dir + "/silence.raw trim 0 4"), 0);
    ASSERT_EQ(shell("sox -q " + dir + "/far.wav -r 16000 -c 1 -b 16 -e signed " + dir + "/far.raw"), 0);

    // The recorder's output goes to out.txt, which is read after it exits to find the session
    // folder. The 90 s timeout bounds the run.
    ChildProcess recorder({ostrelctlPath().string(), "capture", "record", "--auto", "--confirm-after", "1", "--library",
                           library.string(), "--timeout", "90"},
                          {}, dir + "/out.txt");
    // Gives the recorder a second to begin watching before any call stream appears.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    {
        ChildProcess zoomMic({rigProgram("zoom"), "--record", "--device=virtual_mic", "--raw"});
        // One process for both streams: the speaker stream carries the
        // recorder's pid. 4 s of silence, the far speech, then silence.
        ChildProcess zoomSpeaker({"bash", "-c",
                                  "exec " + rigProgram("zoom")
                                      + " --playback --raw --rate=16000 --channels=1 --format=s16le"
                                        " --property=application.process.id="
                                      + std::to_string(zoomMic.pid()) + " < <(cat " + dir + "/silence.raw " + dir
                                      + "/far.raw; cat /dev/zero)"});
        // The near speech is played into mic_feed after the first 3 s, during the speaker stream's
        // leading silence. The 5 s that follow give the far speech time to play.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_EQ(shell("paplay --device=mic_feed " + dir + "/near.wav"), 0);
        std::this_thread::sleep_for(std::chrono::seconds(5));
    } // the call ends: both zoom streams go away
    // An exit code of 0 is required before the output files are inspected.
    ASSERT_EQ(recorder.wait(), 0);

    const auto printed = readFile(work / "out.txt");
    // The first printed line is the session folder.
    const fs::path folder = printed.substr(0, printed.find('\n'));
    EXPECT_EQ(folder.parent_path(), library);
    // The folder name must be two digits, dot, two digits, dot, four digits, then dash, two
    // digits, dot, two digits, then "-call".
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex(R"(\d\d\.\d\d\.\d{4}-\d\d\.\d\d-call)")))
        << folder;

    const auto meta = nlohmann::json::parse(readFile(folder / "meta.json"));
    EXPECT_EQ(meta["source"]["app_bundle_id"], "us.zoom.xos");
    EXPECT_EQ(meta["audio"]["channel_layout"], "L=mic R=system");
    EXPECT_EQ(meta["transcript"]["status"], "pending");
    // The session files have to be owner read/write only, and the folder owner-only.
    EXPECT_EQ(modeOf(folder / "meta.json"), 0600u);
    EXPECT_EQ(modeOf(folder / "source.m4a"), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);

    // Near speech only on the left, far speech only on the right.
    bool nearLeft = false, farRight = false;
    for (const auto& [left, right] : loudness(folder / "source.m4a")) {
        // A single 100 ms frame that is loud on one side (above 0.05) while nearly silent on the
        // other (below 0.005) is enough to show that a channel carries only its own side.
        nearLeft = nearLeft || (left > 0.05f && right < 0.005f);
        farRight = farRight || (right > 0.05f && left < 0.005f);
    }
    EXPECT_TRUE(nearLeft);
    EXPECT_TRUE(farRight);
}

} // namespace
