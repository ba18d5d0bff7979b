// The call-detection commands of ostrelctl, run as a reviewer runs them.
#include "OstrelCore/Capture/DetectionStats.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Each case runs the given arguments and compares exit status and stdout exactly. A refused
// transition exits 1 and prints "refused". An unknown event exits 2 with nothing printed. A
// helper's bundle id is reduced to its family, for example the canary helper becomes
// com.google.Chrome.canary.
TEST(DetectionCommands, RecordingNextAndRegistry)
{
    const struct {
        std::string arguments;
        int status;
        std::string out;
    } cases[] = {
        {"recording next windDown userContinue", 0, "recordingManual\n"},
        {"recording next idle userStop", 1, "refused\n"},
        {"recording next idle nonsense", 2, ""},
        {"registry classify com.apple.WebKit.GPU", 0, "known Safari\n"},
        {"registry classify com.openai.chat", 0, "ignored\n"},
        {"registry classify org.example.app", 0, "unknown\n"},
        {"registry canonical com.google.Chrome.canary.helper", 0, "com.google.Chrome.canary\n"},
    };
    for (const auto& c : cases) {
        const auto run = runOstrelctl(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.out, c.out) << c.arguments;
    }
}

TEST(DetectionCommands, AssessPrintsTheAssessment)
{
    // assess reads process records as JSON on stdin. pid 9 is excluded by --exclude 9, so its
    // input does not appear among unknown holders. The helper's running output sets outputActive.
    const auto run = runOstrelctl("assess --exclude 9",
                                  R"([{"pid":5,"bundleID":"com.google.Chrome","runningInput":true},)"
                                  R"({"pid":6,"bundleID":"com.google.Chrome.helper","runningOutput":true},)"
                                  R"({"pid":9,"bundleID":"org.self","runningInput":true}])");
    ASSERT_EQ(run.status, 0);
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["inputFamilies"], nlohmann::json({"com.google.Chrome"}));
    EXPECT_EQ(json["knownCallApps"], nlohmann::json({"Chrome"}));
    EXPECT_EQ(json["outputActive"], true);
    EXPECT_EQ(json["unknownInputHolders"], nlohmann::json::array());
}

TEST(DetectionCommands, DetectCallWithDefaultsAndTuning)
{
    // The script has one "time mic output" line per second: ten seconds with both on, then six
    // with both off.
    std::string call;
    for (int t = 0; t < 10; ++t)
        call += std::to_string(t) + " 1 1\n";
    for (int t = 10; t < 16; ++t)
        call += std::to_string(t) + " 0 0\n";
    // With the defaults, start is reported at 5 and end at 15. Tuning moves them to 2 and 11, and
    // both a bare key and a "detect."-prefixed key are accepted. An unknown key exits 2. A line
    // with only two fields exits 1.
    EXPECT_EQ(runOstrelctl("detect-call", call).out, "5 callStarted\n15 callEnded\n");
    EXPECT_EQ(runOstrelctl("detect-call --tuning startDebounce=2 --tuning detect.endDebounce=1", call).out,
              "2 callStarted\n11 callEnded\n");
    EXPECT_EQ(runOstrelctl("detect-call --tuning nonsense=1", call).status, 2);
    EXPECT_EQ(runOstrelctl("detect-call", "0 1\n").status, 1);
}

TEST(DetectionCommands, DetectMic)
{
    // Holders may be plain ids or objects marked known. Only two events come out: released at 6
    // and acquired at 9. The empty list at 1 and the holder at 7 produce no event of their own.
    const auto run = runOstrelctl("detect-mic", R"([{"t":0,"holders":["org.x"]},{"t":1,"holders":[]},)"
                                                R"({"t":6,"holders":[]},{"t":7,"holders":["com.apple.avconferenced"]},)"
                                                R"({"t":9,"holders":[{"id":"com.apple.FaceTime","known":true}]}])");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "6 released\n9 acquired\n");
}

TEST(DetectionCommands, StatsReportReadsTheStandardStore)
{
    // The fresh TempEnvironment has an empty store, so the first report has every count at zero.
    TempEnvironment env;
    EXPECT_EQ(runOstrelctl("stats report").out,
              "Ostrel detection divergences - process-only: 0, device-only explained: 0, unexplained (backstop): 0\n");

    // The stat is saved into the same user-defaults file the command reads. Recorded as not
    // explained, it counts as unexplained (backstop) and is listed with its UTC time and families.
    JsonFileUserDefaults store(Paths::userDefaultsFile());
    DetectionStats stats;
    stats.record({"device-only", false, {"pid:4"}, std::chrono::system_clock::time_point(std::chrono::seconds(1797084000))});
    stats.save(store);
    EXPECT_EQ(runOstrelctl("stats report").out,
              "Ostrel detection divergences - process-only: 0, device-only explained: 0, unexplained (backstop): 1\n"
              "2026-12-12T14:00:00Z device-only (UNEXPLAINED) families=pid:4\n");
}

} // namespace
