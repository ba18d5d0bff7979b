// ostrelctl app transcribe against the scripted stub service: the printing
// transcription flow end to end over the real socket client.
#include "Support/MediaFixtures.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/Patience.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using namespace ostrel;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each test starts the stub service and writes strings.json. That file maps error keys to the
// texts that appear in statuses and notifications, such as "error:No GigaAM".
class TranscribeCommand : public ::testing::Test {
protected:
    TranscribeCommand()
    {
        test::useStubService(env);
        test::writeFile(env.root() / "strings.json",
                        R"({"error.xpc.unavailable": "Service gone", "error.helper.needs_reboot": "Reboot please",
                            "error.model.missing.gigaam": "No GigaAM"})");
    }
    // stopStub is also called from the killer thread in the last test, so the destructor may stop
    // a stub that is already gone.
    ~TranscribeCommand() override { stopStub(); }

    void stopStub() { test::stopStubService(env); }

    fs::path session(const std::string& name, SessionKind kind)
    {
        SessionMeta meta = test::pendingMeta();
        meta.kind = kind;
        const fs::path folder = library / name;
        test::writeFile(folder / "meta.json", SessionMeta::encode(meta));
        return folder;
    }

    void script(const std::string& json) { test::writeFile(env.root() / "script.json", json); }

    // The printed lines, and the statuses among them.
    std::vector<Json> run(const std::string& steps, int expectedStatus = 0)
    {
        // Every stdout line has to be a JSON object. A line that is not JSON makes Json::parse
        // throw, and that fails the test.
        const auto result = test::runOstrelctl("app transcribe --locale en --strings '"
                                               + (env.root() / "strings.json").string() + "' " + steps);
        EXPECT_EQ(result.status, expectedStatus) << result.err;
        std::vector<Json> lines;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(Json::parse(line));
        return lines;
    }
    // Collects the status values in the order they were printed.
    static std::vector<std::string> statuses(const std::vector<Json>& lines)
    {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.contains("status"))
                out.push_back(line["status"]);
        return out;
    }
    // Returns lines.size() when the line is absent, so the tests assert presence by comparing the
    // result with that size.
    static std::ptrdiff_t indexOf(const std::vector<Json>& lines, const Json& line)
    {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    }

    test::TempEnvironment env;
    // library is built from env, so it has to be declared after env.
    fs::path library = env.root() / "library";
};

TEST_F(TranscribeCommand, RecordedSuccess)
{
    script(R"({"transcribeRecorded": {"reply": null, "delayMs": 50}})");
    const auto folder = session("05.03.2024-14.30-recorded", SessionKind::recorded);
    const auto lines = run("recorded:" + folder.string());
    const auto shown = statuses(lines);
    ASSERT_FALSE(shown.empty());
    // The last field comes from the folder name, here its time 14.30 shown as 14:30.
    EXPECT_EQ(shown.front(), "transcribing:0/1:0:14:30");
    EXPECT_EQ(shown.back(), "idle");
    const auto saved = indexOf(lines, Json{{"notify", "recordingSaved"}});
    const auto ready = std::find_if(lines.begin(), lines.end(), [&](const Json& l) {
                           return l.value("notify", "") == "transcriptReady" && l["folder"] == folder.string();
                       }) - lines.begin();
    // recordingSaved must be printed before transcriptReady for this folder. The next check proves
    // that transcriptReady was printed at all.
    EXPECT_LT(saved, ready);
    EXPECT_LT(ready, static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_LT(indexOf(lines, Json{{"model", "Whisper Tarvik Turbo v3"}}), static_cast<std::ptrdiff_t>(lines.size()));
}

TEST_F(TranscribeCommand, MissingGigaAMModel)
{
    // Stores gigaam as the engine before the run, so the job reports the GigaAM model.
    const auto set = test::runOstrelctl("settings save", R"({"language": "ru", "sttEngine": "gigaam"})");
    ASSERT_EQ(set.status, 0) << set.err;
    script(R"({"transcribeRecorded": {"reply": "model.missing.gigaam"}})");
    const auto folder = session("05.03.2024-14.30-recorded", SessionKind::recorded);
    const auto lines = run("recorded:" + folder.string());
    EXPECT_LT(indexOf(lines, Json{{"model", "GigaAM v3"}}), static_cast<std::ptrdiff_t>(lines.size()));
    // The error notification carries the text mapped from error.model.missing.gigaam and names the
    // engine whose model is missing.
    EXPECT_LT(indexOf(lines, Json{{"notify", "transcriptError"}, {"message", "No GigaAM"}, {"missingEngine", "gigaam"}}),
              static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_LT(indexOf(lines, Json{{"missingModel", "gigaam"}}), static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_EQ(statuses(lines).back(), "error:No GigaAM");
}

TEST_F(TranscribeCommand, StreamedDroppedSessionShowsItsProgress)
{
    script(R"({"transcribeStreaming": {"reply": null,
               "segments": [["a", 0, 10], ["b", 5, 10], ["c", 0, 5], ["d", 20, 30]]}})");
    const auto folder = session("05.03.2024-14.30-dropped-Interview_1", SessionKind::dropped);
    // One channel at 8000 Hz for 60 seconds of silence, so progress is measured against 60 s.
    test::writeWavS16(folder / "source.wav", 8000, {std::vector<int16_t>(8000 * 60, 0)});
    const auto shown = statuses(run("dropped:" + folder.string()));
    // The third field follows the segment ends. a ends at 10 of 60 s, giving 17, and d ends at 30,
    // giving 50. b ends at 10 again and c ends at 5, and neither adds a status.
    EXPECT_EQ(shown, (std::vector<std::string>{"transcribing:0/1:0:Interview_1", "transcribing:0/1:17:Interview_1",
                                               "transcribing:0/1:50:Interview_1", "idle"}));
}

// The late "cancelled" of A must not end B's batch.
TEST_F(TranscribeCommand, CancelThenANewJob)
{
    // The 3 s delay keeps A running when the cancel step arrives after the 0.5 s wait.
    script(R"({"transcribeRecorded": {"reply": null, "delayMs": 3000}})");
    const auto a = session("05.03.2024-14.30-recorded", SessionKind::recorded);
    const auto b = session("05.03.2024-15.10-recorded", SessionKind::recorded);
    const auto lines = run("recorded:" + a.string() + " wait:0.5 cancel recorded:" + b.string());
    // The first idle is where cancelling A ended, and every line after it belongs to B.
    const auto cancelAt = std::find_if(lines.begin(), lines.end(), [](const Json& l) {
                              return l.value("status", "") == "idle";
                          }) - lines.begin();
    const std::vector<Json> after(lines.begin() + cancelAt + 1, lines.end());
    const auto shown = statuses(after);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "transcribing:0/1:0:15:10");
    // Exactly one idle after the cancel, and it comes last. A's late reply neither adds an idle
    // nor ends B's batch.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "idle"), 1);
    EXPECT_EQ(shown.back(), "idle");
    const auto readyB = std::find_if(after.begin(), after.end(), [&](const Json& l) {
                            return l.value("notify", "") == "transcriptReady";
                        });
    ASSERT_NE(readyB, after.end());
    EXPECT_EQ((*readyB)["folder"], b.string());
    for (const auto& line : after) {
        if (line.contains("notify")) {
            EXPECT_NE(line.value("folder", ""), a.string()) << line.dump();
        }
    }
}

TEST_F(TranscribeCommand, MemoryWaitParksTheStatus)
{
    script(R"({"transcribeRecorded": {"reply": null, "memoryWait": true, "delayMs": 100}})");
    const auto folder = session("05.03.2024-14.30-recorded", SessionKind::recorded);
    const auto lines = run("recorded:" + folder.string());
    const auto shown = statuses(lines);
    const auto wait = std::find(shown.begin(), shown.end(), "waitingForMemory");
    ASSERT_NE(wait, shown.end());
    // Once the memory wait ends, the status returns to transcribing with the session's label.
    EXPECT_EQ(*(wait + 1), "transcribing:0/1:0:14:30");
    EXPECT_LT(indexOf(lines, Json{{"notify", "memoryWait"}}), static_cast<std::ptrdiff_t>(lines.size()));
}

// A service killed with the job in its hands: the session, still pending,
// resumes at the next launch, so the job is interrupted, not failed; a lost
// link is an error when the session does not wait for resumption (here its
// status says ready) and after an update of the service in this launch.
TEST_F(TranscribeCommand, KilledServiceInterruptsAPendingJobAndFailsTheRest)
{
    // updated adds --helper-updated, pending keeps the session pending, status is the last status
    // expected, and interrupted says whether transcriptInterrupted must appear.
    struct Row {
        bool updated;
        bool pending;
        std::string status;
        bool interrupted;
    };
    // Only a pending session with no service update ends idle and interrupted. After an update,
    // the text is the one mapped from error.helper.needs_reboot. For a ready session, it is the
    // one mapped from error.xpc.unavailable.
    for (const Row& row : {Row{false, true, "idle", true}, Row{true, true, "error:Reboot please", false},
                           Row{false, false, "error:Service gone", false}}) {
        SCOPED_TRACE(row.status);
        // The 20 s delay keeps the job in the stub's hands until the killer stops it.
        script(R"({"transcribeRecorded": {"reply": null, "delayMs": 20000}})");
        // Each row reuses the same folder and rewrites its meta.json.
        const auto folder = session("05.03.2024-14.30-recorded", SessionKind::recorded);
        if (!row.pending) {
            SessionMeta meta = SessionMeta::decode(test::readFile(folder / "meta.json"));
            meta.transcript.status = SessionMeta::Transcript::Status::ready;
            test::writeFile(folder / "meta.json", SessionMeta::encode(meta));
        }
        // Killed once the job runs in the stub, however long the start took.
        const fs::path jobLog = env.root() / "stub-jobs.log";
        // Checks the job log every 20 ms until it names transcribeRecorded. If test::patience()
        // runs out first, the stub is stopped anyway so the run can end.
        std::thread killer([&] {
            const auto deadline = std::chrono::steady_clock::now() + test::patience();
            const auto started = [&] {
                std::ifstream in(jobLog);
                return std::string(std::istreambuf_iterator<char>(in), {}).find("transcribeRecorded") != std::string::npos;
            };
            while (!started() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stopStub();
        });
        const auto lines = run(std::string(row.updated ? "--helper-updated " : "") + "recorded:" + folder.string());
        killer.join();
        EXPECT_EQ(statuses(lines).back(), row.status);
        const bool interrupted = indexOf(lines, Json{{"notify", "transcriptInterrupted"}}) < std::ptrdiff_t(lines.size());
        EXPECT_EQ(interrupted, row.interrupted);
        // Removing the pid file and the job log stops the next row's killer from seeing this row's
        // entry and stopping the stub before its job starts.
        fs::remove(env.root() / "stub.pid");
        fs::remove(jobLog);
    }
}

} // namespace
