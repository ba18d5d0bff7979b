/*
 * Checks the audio diagnostics model against a real sound server run by the pulse rig, using child
 * processes that record or play, and repeats some checks through the ostrelctl diag command when
 * that tool is built. RigModel connects the model's seams to a PulseAudioSystem and to real worker
 * queues, while the test thread acts as the main executor. Each refresh or system-audio test
 * queues work on a worker, waits for that queue, then runs the main executor so the model's state
 * is updated. The tests poll with waitUntil because a stream shows up on the server some time
 * after its child starts.
 */
#include "OstrelApp/Diagnostics/AudioDiagnosticsModel.hpp"
#include "OstrelApp/Diagnostics/ProcessNames.hpp"
#include "OstrelApp/Diagnostics/SystemAudioProbe.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include "Support/OstrelctlRun.hpp"
#include "Support/PulseRig.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace ostrel {
namespace {

using test::ChildProcess;
using test::rigProgram;

// Skips the test when no rig folder is known, that is, when the test is not running under the
// pulse-rig script.
#define SKIP_WITHOUT_RIG()                   \
    if (test::pulseRigDir().empty())         \
    GTEST_SKIP() << "run under tests/Support/pulse-rig"

// The window's model over the rig's server, its workers real threads; the
// test thread is the main thread.
struct RigModel {
    RigModel()
    {
        // Only the seams the rig can feed are set; process names are read from the running system
        // by pid.
        AudioDiagnosticsSeams seams;
        seams.snapshot = [this] { return audio.snapshot(); };
        seams.processName = [](int32_t pid) { return ProcessNames::comm(pid); };
        // The microphone status follows the server connection. Once the daemon is stopped and the
        // connection notices, the status drops to notDetermined, and the system-audio test waits
        // for exactly that.
        seams.micStatus = [this] { return audio.connected() ? MicStatus::authorized : MicStatus::notDetermined; };
        seams.testSystemAudio = [] { return SystemAudioProbe::run(); };
        seams.selfPID = int32_t(::getpid());
        // A folder that does not exist, so model files on the machine cannot enter the results.
        seams.modelsRoot = "/nonexistent";
        // The executor and both queues are members declared before model, so they are destroyed
        // after it.
        model = std::make_unique<AudioDiagnosticsModel>(main, snapshotWorker, testWorker, std::move(seams));
    }
    // Destroys the model explicitly before any other member goes.
    ~RigModel() { model.reset(); }

    // The empty sync returns only after the worker has reached it, so the snapshot queued by
    // refresh is done; running main then applies its result to the state.
    void refresh()
    {
        model->refresh();
        snapshotWorker.sync([] {});
        main.runUntilIdle();
    }
    const AudioDiagnosticsState& state() const { return model->state.get(); }
    // Searches the current holders one by one and returns nullptr while the pid has no row yet;
    // the polling loops treat that as "not yet".
    const DiagnosticsHolder* holder(pid_t pid) const
    {
        for (const auto& h : state().holders)
            if (h.process.pid == pid)
                return &h;
        return nullptr;
    }
    // Follows the same pattern as refresh but on the test queue, then returns the stored result,
    // which is empty if none was set.
    std::optional<SystemAudioResult> testSystemAudio()
    {
        model->testSystemAudio();
        testWorker.sync([] {});
        main.runUntilIdle();
        return state().systemAudioResult;
    }

    // Declared first so it is destroyed last, after the model whose seams call it through this.
    PulseAudioSystem audio;
    ManualExecutor main;
    SerialQueue snapshotWorker{"test.diag.snap"};
    SerialQueue testWorker{"test.diag.tap"};
    std::unique_ptr<AudioDiagnosticsModel> model;
};

TEST(DiagnosticsRig, ARecordingCallAppIsAnExternalHolderAndAPlayerIsOutputOnly)
{
    SKIP_WITHOUT_RIG();
    // A child recording from the virtual microphone; the player below only outputs.
    ChildProcess zoom({rigProgram("zoom"), "--record", "--device=virtual_mic", "--raw"});
    ChildProcess player({rigProgram("obs"), "--playback", "--raw"}, "/dev/zero");
    RigModel rig;
    // Each attempt takes a fresh snapshot, until both pids have rows.
    ASSERT_TRUE(test::waitUntil([&] {
        rig.refresh();
        return rig.holder(zoom.pid()) && rig.holder(player.pid());
    }));
    const auto& call = *rig.holder(zoom.pid());
    EXPECT_TRUE(call.process.runningInput);
    EXPECT_EQ(call.name, (HolderName{HolderName::Kind::processName, "zoom"}));
    EXPECT_EQ(call.process.appId, "us.zoom.xos");
    EXPECT_EQ(call.tags(), std::vector<std::string_view>{"diag.tag.mic"});
    const auto& playing = *rig.holder(player.pid());
    EXPECT_FALSE(playing.process.runningInput);
    EXPECT_TRUE(playing.process.runningOutput);
    EXPECT_EQ(playing.tags(), std::vector<std::string_view>{"diag.tag.audio"});
    // Two holders are listed, but only the recording one counts as external; the output-only
    // player does not.
    EXPECT_EQ(rig.state().externalHolders().size(), 1u);
    EXPECT_EQ(rig.state().verdictKey(), "diag.verdict.active");
    EXPECT_EQ(rig.state().micStatus, MicStatus::authorized);
    // Rows with running input come first.
    EXPECT_EQ(rig.state().holders.front().process.pid, zoom.pid()) << "input first";
}

TEST(DiagnosticsRig, ThePidWeCallOursIsListedButNotCounted)
{
    SKIP_WITHOUT_RIG();
    ChildProcess zoom({rigProgram("zoom"), "--record", "--device=virtual_mic", "--raw"});
    PulseAudioSystem audio;
    ManualExecutor main;
    SerialQueue worker("test.diag.snap");
    AudioDiagnosticsSeams seams;
    seams.snapshot = [&audio] { return audio.snapshot(); };
    // The recording child's pid is passed in as the app's own, so its row becomes the app's own
    // row.
    seams.selfPID = int32_t(zoom.pid());
    // One queue serves as both the snapshot and the test worker; only the snapshot seam is set.
    AudioDiagnosticsModel model(main, worker, worker, std::move(seams));
    ASSERT_TRUE(test::waitUntil([&] {
        model.refresh();
        worker.sync([] {});
        main.runUntilIdle();
        return !model.state.get().holders.empty();
    }));
    const auto& own = model.state.get().holders.front();
    EXPECT_EQ(own.name.kind, HolderName::Kind::selfApp);
    EXPECT_EQ(own.tags(), (std::vector<std::string_view>{"diag.tag.mic", "diag.tag.ostrel"}));
    // The only input holder is the app itself, so the verdict stays inactive.
    EXPECT_EQ(model.state.get().verdictKey(), "diag.verdict.inactive");
}

// Last: it stops the rig's daemon (and starts it again for the next run).
TEST(DiagnosticsRig, SystemAudioTestPassesThenFailsWithATextOnceTheServerIsGone)
{
    SKIP_WITHOUT_RIG();
    RigModel rig;
    // With the server up, the probe succeeds and carries no failure text.
    EXPECT_EQ(rig.testSystemAudio(), (SystemAudioResult{true, ""}));
    // The command-line checks run only when ostrelctl was built.
    const bool ctl = std::filesystem::exists(test::ostrelctlPath());
    if (ctl) {
        const auto ok = test::runOstrelctl("diag --test-system-audio");
        EXPECT_EQ(ok.status, 0) << ok.err;
        EXPECT_EQ(ok.out, "diag.systemAudio.ok\n");
    }
    test::rigDaemon("stop");
    // The destructor starts the daemon again when the test ends, including when a failed ASSERT
    // returns early.
    struct Restart {
        ~Restart() { test::rigDaemon("start"); }
    } restart;
    const auto failed = rig.testSystemAudio();
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->ok);
    EXPECT_FALSE(failed->failure.empty());
    EXPECT_FALSE(rig.state().systemAudioTesting);
    if (ctl) {
        const auto out = test::runOstrelctl("diag --test-system-audio");
        EXPECT_EQ(out.status, 1);
        // rfind at position 0 acts as a starts-with check.
        EXPECT_EQ(out.out.rfind("diag.systemAudio.failed ", 0), 0u) << out.out;
        // The output is longer than the bare prefix plus newline, so a failure text follows the
        // prefix.
        EXPECT_GT(out.out.size(), std::string("diag.systemAudio.failed \n").size());
    }
    // The server is gone: no rows, and not authorised once the connection has noticed.
    EXPECT_TRUE(test::waitUntil([&] {
        rig.refresh();
        return rig.state().holders.empty() && rig.state().micStatus == MicStatus::notDetermined;
    }));
}

TEST(DiagnosticsRig, OstrelctlPrintsOneJsonLinePerRefresh)
{
    SKIP_WITHOUT_RIG();
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env;
    ChildProcess zoom({rigProgram("zoom"), "--record", "--device=virtual_mic", "--raw"});
    // Uses a separate PulseAudioSystem, since no model is built here. Waits until the server shows
    // the child recording, so ostrelctl's first sample already sees it.
    ASSERT_TRUE(test::waitUntil([&] {
        PulseAudioSystem audio;
        for (const auto& p : audio.snapshot())
            if (p.pid == zoom.pid() && p.runningInput)
                return true;
        return false;
    }));
    // Two samples give two lines, with elapsed 1 and then 2.
    const auto r = test::runOstrelctl("diag --samples 2 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    // Each output line is parsed as one JSON object; a line that is not JSON throws and fails the
    // test.
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["elapsed"], 1);
    EXPECT_EQ(lines[1]["elapsed"], 2);
    const auto& first = lines[0];
    EXPECT_EQ(first["verdict"], "diag.verdict.active");
    EXPECT_EQ(first["detector"], "diag.detector.idle");
    EXPECT_TRUE(first["lastEdge"].is_null());
    EXPECT_EQ(first["micStatus"], "diag.mic.granted");
    ASSERT_EQ(first["models"].size(), 3u);
    EXPECT_EQ(first["models"][2]["name"], "settings.model.ner");
    EXPECT_EQ(first["models"][2]["status"], "settings.model.notInstalled");
    EXPECT_EQ(first["detection"]["summary"], "process-only: 0, device-only explained: 0, unexplained (backstop): 0");
    bool found = false;
    for (const auto& h : first["holders"])
        if (h["pid"] == zoom.pid()) {
            found = true;
            EXPECT_EQ(h["name"], "zoom");
            EXPECT_EQ(h["bundleID"], "us.zoom.xos");
            EXPECT_EQ(h["input"], true);
            EXPECT_EQ(h["tags"], nlohmann::json::array({"diag.tag.mic"}));
        }
    EXPECT_TRUE(found) << r.out;

    // Applies the same self-pid rule through the command line: the child's row becomes the app's
    // own row and the verdict is inactive.
    const auto self = test::runOstrelctl("diag --once --self-pid " + std::to_string(zoom.pid()) + " --json");
    ASSERT_EQ(self.status, 0) << self.err;
    const auto one = nlohmann::json::parse(self.out);
    EXPECT_EQ(one["verdict"], "diag.verdict.inactive");
    EXPECT_EQ(one["holders"][0]["name"], "diag.holders.selfApp");
    // Zero samples and a non-numeric pid are usage errors, with exit status 2.
    EXPECT_EQ(test::runOstrelctl("diag --samples 0 --json").status, 2);
    EXPECT_EQ(test::runOstrelctl("diag --self-pid x --json").status, 2);
}

} // namespace
} // namespace ostrel
