#include "OstrelApp/Menu/MenuFixtures.hpp"
#include "OstrelApp/Transcription/FlowFixtures.hpp"
#include "Support/FakeService.hpp"
#include "Support/HeldReads.hpp"
#include "Support/TempEnvironment.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/ServiceCrashLedger.hpp"
#include "OstrelApp/ServiceCrashPolicy.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelApp/TranscriptionFlow.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using test::callId;

using test::Effects;
using test::RecordingMenu;
using test::RecordingNotifier;

class TranscriptionFlowTest : public ::testing::Test {
protected:
    TranscriptionFlowTest()
        : library(env.root() / "library"), indexHandle(std::make_shared<LibraryIndex>(library)), index(*indexHandle),
          client(service.connector()),
          strings(test::bundledAppStrings("en")), menu(effects), notifier(effects),
          flow(TranscriptionFlow::Dependencies{
              main, worker, client, settings, indexHandle, menu, notifier, strings,
              [this] { effects.lines.push_back("recent"); }, [this](const fs::path&) { return duration; },
              [this](const fs::path& key) { effects.lines.push_back("reload " + key.string()); }, nullptr,
              crashes})
    {
        fs::create_directories(library);
        flow.installMemoryWaitHandler();
    }

    fs::path session(const std::string& name, SessionKind kind = SessionKind::recorded)
    {
        return test::writeSession(library, {.name = name,
                                            .createdAt = test::march5(14, 30),
                                            .kind = kind,
                                            .durationSeconds = 600,
                                            .status = SessionMeta::Transcript::Status::ready,
                                            .speakers = 2});
    }

    // Runs both executors until `done` holds; the client's replies come in
    // from its own thread.
    template <class F>
    void pumpUntil(F done)
    {
        const auto deadline = std::chrono::steady_clock::now() + test::patience();
        for (;;) {
            pump();
            if (done())
                return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out";
            std::this_thread::sleep_for(1ms);
        }
    }
    // Runs both executors until main has run `count` more tasks: what the
    // client's thread posts (a segment's progress, a reply) comes however slow
    // the link.
    void awaitMainTasks(int count)
    {
        const int target = mainTasksRun + count;
        pumpUntil([&] { return mainTasksRun >= target; });
    }
    void pump()
    {
        for (;;) {
            const int ran = main.runUntilIdle();
            mainTasksRun += ran;
            if (worker.runUntilIdle() + ran == 0)
                return;
        }
    }
    int mainTasksRun = 0;

    // The job's call frame once the flow has sent it.
    Json callOf(const std::string& method)
    {
        pump();
        auto call = service.nextCall(method, test::patience());
        EXPECT_TRUE(call) << method << " was not sent";
        return call.value_or(Json::object({{"id", 0}}));
    }
    // Answers a call and waits until the job has been concluded.
    void reply(const Json& call, const std::optional<std::string>& text)
    {
        const auto before = flow.foldersInFlight().size();
        service.push(ServiceWire::reply(callId(call), text));
        pumpUntil([&] { return flow.foldersInFlight().size() < before; });
    }

    std::string status() const { return menu.status().spec(std::chrono::system_clock::now()); }

    // A flow of its own whose audio probes run on a queue of their own and
    // wait at a slow disk until the test opens it.
    struct ProbingFlow {
        explicit ProbingFlow(const Executor& main) : disk(main) {}
        test::HeldReads disk;
        SerialQueue probes{"test.probe"};
        test::HeldReads::OpenAtExit letGo{disk};
        std::unique_ptr<TranscriptionFlow> flow;
    };
    std::unique_ptr<ProbingFlow> probingFlow()
    {
        auto slow = std::make_unique<ProbingFlow>(main);
        slow->flow = ownFlow(&slow->probes, slow->disk.durationProbe(60));
        return slow;
    }
    // A flow beside the fixture's, which a test may destroy.
    std::unique_ptr<TranscriptionFlow> ownFlow(
        Executor* sessionWorker = nullptr, std::function<double(const fs::path&)> probe = {},
        std::function<ResendScheduler::Taken(ResendScheduler::Session)> resend = {},
        std::function<void(const TranscriptionJob&, const JobOutcome&)> concluded = {})
    {
        return std::make_unique<TranscriptionFlow>(TranscriptionFlow::Dependencies{
            .main = main,
            .worker = worker,
            .client = client,
            .settings = settings,
            .index = indexHandle,
            .menu = menu,
            .notifier = notifier,
            .strings = strings,
            .refreshRecent = {},
            .audioDuration = std::move(probe),
            .reloadCleanEditor = {},
            .activity = nullptr,
            .crashLedger = crashes,
            .sessionWorker = sessionWorker,
            .resendWhenServiceAnswers = std::move(resend),
            .concluded = std::move(concluded),
        });
    }

    test::TempEnvironment env;
    ManualExecutor main;
    ManualExecutor worker;
    fs::path library;
    std::shared_ptr<LibraryIndex> indexHandle;
    LibraryIndex& index;
    test::FakeService service;
    ServiceClient client;
    InMemorySettingsStore settings;
    AppStrings strings;
    Effects effects;
    RecordingMenu menu;
    RecordingNotifier notifier;
    double duration = 60;
    ServiceCrashLedger crashes{env.root() / "state" / "service-crashes.json"};
    TranscriptionFlow flow;
};

TEST_F(TranscriptionFlowTest, DiscardedRecordingSetsIdleAndCountsNothing)
{
    flow.sessionFinalized(std::nullopt);
    EXPECT_EQ(effects.lines, std::vector<std::string>{"status idle"});
    EXPECT_EQ(flow.batchTotal(), 0);
    pump();
    EXPECT_EQ(effects.lines.size(), 1u);
}

// Capture's idle follows the report directly and must come before the task's
// batch status; the request goes out without waiting for the worker, which
// indexes the new folder (the recent list shows it during the job) and
// rebuilds the index only once the reply is in.
TEST_F(TranscriptionFlowTest, FinalizedRecordingRunsItsTaskAfterReturning)
{
    const auto folder = session("05.03.2024-14.30-recorded");
    flow.sessionFinalized(folder);
    EXPECT_EQ(effects.lines, std::vector<std::string>{"status transcribing:0/1:0:14:30"});
    menu.setStatus(AppStatus::idle()); // capture's return to idle
    main.runUntilIdle();
    EXPECT_EQ(effects.since(1),
              (std::vector<std::string>{"status idle", "status transcribing:0/1:0:14:30", "recent",
                                        "notify recordingSaved", "model Whisper Tarvik Turbo v3"}));
    const auto sent = service.nextCall("transcribeRecorded", 10s); // the worker has not run
    ASSERT_TRUE(sent);
    const Json call = *sent;
    EXPECT_EQ(call["a"], Json::array({folder.string(), "ru", "whisper", true}));
    EXPECT_TRUE(index.recent(10).empty());
    pump();
    EXPECT_EQ(index.recent(10).size(), 1u); // indexed before the reply
    EXPECT_EQ(effects.since(3), (std::vector<std::string>{"recent", "notify recordingSaved",
                                                          "model Whisper Tarvik Turbo v3"}));
    reply(call, std::nullopt);
    // The end of the job: the settings' model, then (after the rebuild) the
    // recent list, the cleared missing model, the banner, the editor, the batch.
    const auto end = effects.since(6);
    ASSERT_EQ(end.size(), 6u);
    EXPECT_EQ(end[0], "model Whisper Tarvik Turbo v3");
    EXPECT_EQ(end[1], "recent");
    EXPECT_EQ(end[2], "missing -");
    EXPECT_EQ(end[3].rfind("notify transcriptReady 05.03.2024-14.30-recorded ", 0), 0u) << end[3];
    EXPECT_EQ(end[4], "reload " + fs::canonical(folder).string());
    EXPECT_EQ(end[5], "status idle");
    EXPECT_EQ(flow.batchTotal(), 0);
    EXPECT_EQ(flow.batchDone(), 0);
    EXPECT_FALSE(flow.jobsInFlight());
    EXPECT_EQ(index.recent(10).size(), 1u);
}

// What the banner says comes from the worker's read of meta.json, made with
// the rebuild after the reply: the main thread reads no file for it.
TEST_F(TranscriptionFlowTest, TheBannersFactsAreReadOnTheWorker)
{
    const auto folder = session("05.03.2024-14.30-recorded");
    const auto info = SessionSummary::readSessionInfo(folder, strings);
    ASSERT_EQ(info.speakers, 2);
    flow.sessionFinalized(folder);
    const Json call = callOf("transcribeRecorded");
    service.push(ServiceWire::reply(callId(call), std::nullopt));
    const auto deadline = std::chrono::steady_clock::now() + test::patience();
    while (worker.pending() == 0) { // the reply reaches main, which queues the end of the job
        main.runUntilIdle();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no reply";
        std::this_thread::sleep_for(1ms);
    }
    worker.runUntilIdle();
    std::ofstream(folder / "meta.json", std::ios::trunc) << "{ broken";
    main.runUntilIdle();
    EXPECT_TRUE(effects.has("notify transcriptReady " + folder.filename().string() + " " + info.kind + " " + info.time
                            + " " + info.duration + " 2"))
        << effects.lines.back();
}

TEST_F(TranscriptionFlowTest, TwoRecordingsShareOneBatch)
{
    const auto first = session("05.03.2024-14.30-recorded");
    const auto second = session("05.03.2024-15.10-recorded");
    flow.sessionFinalized(first);
    const Json callA = callOf("transcribeRecorded");
    flow.sessionFinalized(second);
    const Json callB = callOf("transcribeRecorded");
    EXPECT_EQ(status(), "transcribing:0/2:0:14:30");
    EXPECT_TRUE(flow.batchUnfinished());
    EXPECT_EQ(flow.foldersInFlight(), (std::set<fs::path>{first, second}));
    reply(callA, std::nullopt);
    EXPECT_EQ(status(), "queued:1"); // a recorded job reports no progress
    reply(callB, std::nullopt);
    EXPECT_EQ(status(), "idle");
    EXPECT_EQ(flow.batchTotal(), 0);
    EXPECT_EQ(flow.batchDone(), 0);
}

// 10, 10, 5 and 30 s of 60: 17 % (16.67 rounds up), twice nothing, then 50 %.
// The caller's answer comes before the job's conclusion.
TEST_F(TranscriptionFlowTest, StreamedJobShowsProgressThatNeverGoesBack)
{
    const auto folder = session("05.03.2024-14.30-dropped-Interview_1", SessionKind::dropped);
    std::vector<bool> answers;
    flow.runTranscription(folder, test::metaFor({.name = "x", .kind = SessionKind::dropped}), "/media/in.mp3",
                          std::nullopt, [&](bool ok) {
                              answers.push_back(ok);
                              effects.lines.push_back("answer");
                          });
    const Json call = callOf("transcribeStreaming");
    EXPECT_EQ(call["a"], Json::array({folder.string(), "/media/in.mp3", "ru", "whisper", true}));
    std::vector<std::string> shown;
    for (double end : {10.0, 10.0, 5.0, 30.0}) {
        service.push(ServiceWire::segment(callId(call), "words", 0, end));
        const auto before = effects.lines.size();
        awaitMainTasks(1); // the segment's progress
        pump();
        shown.push_back(effects.lines.size() > before ? effects.lines.back() : "none");
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"status transcribing:0/1:17:Interview_1", "none", "none",
                                               "status transcribing:0/1:50:Interview_1"}));
    reply(call, std::nullopt);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_LT(effects.index("answer"), effects.index("recent"));
    EXPECT_EQ(effects.lines.back(), "status idle");
}

// The probe reads the audio file: it waits on the probe worker while the
// main queue keeps running; the job is counted at once and sent, with
// progress over the probed duration, once the probe answers.
TEST_F(TranscriptionFlowTest, TheAudioIsProbedOnAWorkerWhileTheMainQueueRuns)
{
    const auto folder = session("05.03.2024-14.30-dropped-Interview_1", SessionKind::dropped);
    const auto probing = probingFlow();
    TranscriptionFlow& slow = *probing->flow;
    test::HeldReads& disk = probing->disk;
    SerialQueue& probes = probing->probes;
    std::vector<bool> answers;
    slow.runTranscription(folder, test::metaFor({.name = "x", .kind = SessionKind::dropped}), "/media/in.mp3",
                          std::nullopt, [&](bool ok) { answers.push_back(ok); });
    main.runUntilIdle();
    ASSERT_EQ(disk.readsOnMain(), 0) << "the audio was probed on the main thread";
    disk.awaitHeld();
    bool answered = false;
    main.post([&] { answered = true; });
    main.runUntilIdle();
    EXPECT_TRUE(answered);
    EXPECT_EQ(status(), "transcribing:0/1:0:Interview_1");
    EXPECT_FALSE(service.nextCall("transcribeStreaming", 0ms));

    disk.open();
    probes.sync([] {});
    const Json call = callOf("transcribeStreaming");
    service.push(ServiceWire::segment(callId(call), "words", 0, 30));
    pumpUntil([&] { return status() == "transcribing:0/1:50:Interview_1"; });
    service.push(ServiceWire::reply(callId(call), std::nullopt));
    pumpUntil([&] { return !slow.jobsInFlight(); });
    EXPECT_EQ(answers, std::vector<bool>{true});
}

// A cancel that comes while the audio is probed has already asked the
// service to cancel: the job never goes out and ends as cancelled.
TEST_F(TranscriptionFlowTest, AJobCancelledWhileItsAudioIsProbedIsNeverSent)
{
    const auto folder = session("05.03.2024-14.30-dropped-Clip", SessionKind::dropped);
    std::vector<bool> answers;
    flow.runTranscription(folder, test::metaFor({.name = "x", .kind = SessionKind::dropped}), "/m/a.wav",
                          std::nullopt, [&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ(flow.batchTotal(), 1);
    flow.cancelTranscription();
    pumpUntil([&] { return !flow.jobsInFlight(); });
    EXPECT_TRUE(service.nextCall("cancelAll", 5s));
    EXPECT_FALSE(service.nextCall("transcribeStreaming", 0ms));
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(status(), "idle");
}

// A resumed session cancelled while a slow disk holds its audio's probe is
// never sent, and is recorded as the service records a cancelled job: the
// next launch's resumption leaves it alone. The rest of meta.json stays.
TEST_F(TranscriptionFlowTest, ACancelWhileTheAudioIsProbedIsRecordedInTheSession)
{
    using Status = SessionMeta::Transcript::Status;
    const auto folder = test::writeSession(
        library, {.name = "05.03.2024-14.30-dropped-Clip", .kind = SessionKind::dropped, .durationSeconds = 60});
    const SessionMeta before = SessionMetaFile::read(folder);
    ASSERT_EQ(before.transcript.status, Status::pending);
    const auto probing = probingFlow();
    TranscriptionFlow& slow = *probing->flow;
    test::HeldReads& disk = probing->disk;
    std::vector<bool> answers;
    slow.runTranscription(folder, before, (folder / "source.wav").string(), std::nullopt,
                          [&](bool ok) { answers.push_back(ok); });
    main.runUntilIdle();
    disk.awaitHeld();
    const auto shown = effects.lines.size();
    slow.cancelTranscription();
    disk.open();
    pumpUntil([&] { return !slow.jobsInFlight(); });
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_TRUE(service.nextCall("cancelAll", 5s));
    EXPECT_FALSE(service.nextCall("transcribeStreaming", 0ms));
    SessionMeta expected = before;
    expected.transcript = {};
    expected.transcript.status = Status::failed;
    expected.transcript.error = "transcription.cancelled";
    EXPECT_EQ(SessionMetaFile::read(folder), expected);
    for (const auto& line : effects.since(shown))
        EXPECT_EQ(line.rfind("notify", 0), std::string::npos) << line;
    EXPECT_EQ(status(), "idle");
}

// The application quits right after a job's end: the client has reported it,
// and the flow is gone before anything ran. What records the end is written
// all the same: the service's death while it ran the session is counted, and
// the second fails the session, as when the flow lives.
TEST_F(TranscriptionFlowTest, AFlowGoneRightAfterADeathStillRecordsIt)
{
    using Status = SessionMeta::Transcript::Status;
    struct Row {
        int crashesBefore;
        Status status;
        int crashesAfter;
    };
    const Row rows[] = {{0, Status::pending, 1}, {ServiceCrashPolicy::crashesToFail - 1, Status::failed, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.crashesBefore);
        const auto folder = test::writeSession(library, {.name = "05.03.2024-14.50-recorded"});
        for (int i = 0; i < row.crashesBefore; ++i)
            crashes.recordCrash(folder);
        auto own = ownFlow();
        own->sessionFinalized(folder);
        const Json call = callOf("transcribeRecorded");
        service.push(ServiceWire::started(callId(call)));
        service.end();
        const auto deadline = std::chrono::steady_clock::now() + test::patience();
        while (main.pending() + worker.pending() == 0) { // the client's report
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the lost link was not reported";
            std::this_thread::sleep_for(1ms);
        }
        own.reset();
        pump();
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, row.status);
        EXPECT_EQ(crashes.crashes(folder), row.crashesAfter);
        fs::remove_all(folder);
    }
}

// A job cancelled while its audio is probed, by a flow that is gone before
// the probe ends (the application quits): the cancel is recorded all the
// same, so the next launch does not send the session the user cancelled;
// the caller's write that follows the record runs once, after it.
TEST_F(TranscriptionFlowTest, AFlowGoneRightAfterACancelStillRecordsIt)
{
    using Status = SessionMeta::Transcript::Status;
    const auto folder = test::writeSession(
        library, {.name = "05.03.2024-14.30-dropped-Clip", .kind = SessionKind::dropped, .durationSeconds = 60});
    auto probing = probingFlow();
    std::vector<std::string> followed; // what the caller's write saw
    const auto follow = [&](bool success) {
        const auto error = SessionMetaFile::read(folder).transcript.error;
        followed.push_back(std::string(success ? "ok " : "failed ") + error.value_or("-"));
    };
    probing->flow->runTranscription(folder, SessionMetaFile::read(folder), (folder / "source.wav").string(),
                                    std::nullopt, {}, follow);
    main.runUntilIdle();
    probing->disk.awaitHeld();
    probing->flow->cancelTranscription();
    probing->flow.reset();
    probing->disk.open();
    probing->probes.sync([] {});
    pump();
    const auto meta = SessionMetaFile::read(folder);
    EXPECT_EQ(meta.transcript.status, Status::failed);
    EXPECT_EQ(meta.transcript.error, std::optional<std::string>("transcription.cancelled"));
    EXPECT_FALSE(service.hasCall("transcribeStreaming"));
    EXPECT_EQ(followed, std::vector<std::string>{"failed transcription.cancelled"});
}

// A sent job's reply that comes once the flow is gone (a cancel, then quit):
// the caller's write still follows the job's record, on the worker.
TEST_F(TranscriptionFlowTest, WhatFollowsTheRecordOfASentJobRunsOnceTheFlowIsGone)
{
    const auto folder = session("05.03.2024-14.30-recorded");
    auto own = ownFlow();
    std::vector<bool> followed;
    own->runTranscription(folder, SessionMetaFile::read(folder), "", std::nullopt, {},
                          [&](bool success) { followed.push_back(success); });
    const Json call = callOf("transcribeRecorded");
    service.push(ServiceWire::reply(callId(call), std::string("transcription.cancelled")));
    const auto deadline = std::chrono::steady_clock::now() + test::patience();
    while (worker.pending() == 0) { // the client's report
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the reply was not reported";
        std::this_thread::sleep_for(1ms);
    }
    own.reset();
    pump();
    EXPECT_EQ(followed, std::vector<bool>{false});
}

// The service dies on one session's audio while another waits behind it:
// the dead one's death is counted and it waits for the next launch, as
// before; the one it took down is offered to be sent again in this run and,
// once taken, is told at once with what holds: the service stopped, Ostrel
// tries again (banner and error status). A job the user cancelled is never
// offered, whatever ended it.
TEST_F(TranscriptionFlowTest, AJobLostBehindAnotherSessionsCrashIsOfferedToBeSentAgain)
{
    using Status = SessionMeta::Transcript::Status;
    std::vector<std::string> offered;
    auto own = ownFlow(nullptr, {}, [&](ResendScheduler::Session session) {
        offered.push_back(session.folder.filename().string()
                          + (session.cause == ResendScheduler::Cause::stopped ? " stopped" : " unreachable"));
        return ResendScheduler::Taken::beginsWait;
    });
    const auto crashing = test::writeSession(library, {.name = "05.03.2024-14.30-recorded"});
    const auto behind = test::writeSession(library, {.name = "05.03.2024-15.10-recorded"});
    own->sessionFinalized(crashing);
    const Json running = callOf("transcribeRecorded");
    own->sessionFinalized(behind);
    callOf("transcribeRecorded");
    service.push(ServiceWire::started(callId(running)));
    const auto before = effects.lines.size();
    service.end();
    pumpUntil([&] { return !own->jobsInFlight(); });
    EXPECT_EQ(offered, std::vector<std::string>{"05.03.2024-15.10-recorded stopped"});
    const auto after = effects.since(before);
    const std::string told = strings.text("error.serviceWait.stopped");
    EXPECT_EQ(told, "The transcription service stopped. Ostrel will try again.");
    EXPECT_EQ(std::count(after.begin(), after.end(), "notify transcriptInterrupted"), 1) << "for the crashed one";
    EXPECT_EQ(std::count(after.begin(), after.end(), "notify transcriptWaiting " + told), 1);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const std::string& line) { return line.starts_with("notify transcriptError "); }),
              0)
        << "a wait is never told as a failure";
    EXPECT_EQ(status(), "idle") << "the scheduler, not the flow, counts the sessions that wait";
    EXPECT_EQ(crashes.crashes(crashing), 1);
    EXPECT_EQ(crashes.crashes(behind), 0);
    EXPECT_EQ(SessionMetaFile::read(behind).transcript.status, Status::pending);

    offered.clear();
    const auto cancelled = test::writeSession(library, {.name = "05.03.2024-16.00-recorded"});
    own->sessionFinalized(cancelled);
    callOf("transcribeRecorded");
    own->cancelTranscription();
    service.end();
    pumpUntil([&] { return !own->jobsInFlight(); });
    EXPECT_TRUE(offered.empty());
    EXPECT_EQ(status(), "idle");
}

// A service that could not be reached: the pending session is offered to be
// sent again; taken, it is told as a wait, never as a failure: the wait's
// banner (why, and that Ostrel will try again) when it begins the wait, and
// no error status (the scheduler's count shows instead).
// Refused (its resends used up), or after an update of the service in this
// launch, it is reported as before. A session that is not pending (a
// re-transcription that never went out) is not offered.
TEST_F(TranscriptionFlowTest, AJobThatNeverReachedTheServiceIsOfferedToBeSentAgain)
{
    using Status = SessionMeta::Transcript::Status;
    using Taken = ResendScheduler::Taken;
    struct Row {
        const char* name;
        Status status;
        Taken taken;
        bool helperUpdated;
        bool offered;
        std::string lastStatus;
        std::optional<std::string> banner; // the whole line
    };
    const std::string unavailable = strings.text("error.xpc.unavailable");
    const std::string willRetry = strings.text("error.serviceWait.unreachable");
    EXPECT_EQ(willRetry, "The transcription service is not available. Ostrel will try again.");
    const std::string reboot = strings.text("error.helper.needs_reboot");
    const Row rows[] = {
        {"05.03.2024-14.30-recorded", Status::pending, Taken::beginsWait, false, true, "idle",
         "notify transcriptWaiting " + willRetry},
        {"05.03.2024-14.35-recorded", Status::pending, Taken::joinsWait, false, true, "idle", std::nullopt},
        {"05.03.2024-14.40-recorded", Status::pending, Taken::refused, false, true, "error:" + unavailable,
         "notify transcriptError " + unavailable + " | -"},
        {"05.03.2024-14.50-recorded", Status::pending, Taken::beginsWait, true, false, "error:" + reboot,
         "notify transcriptError " + reboot + " | -"},
        {"05.03.2024-15.00-recorded", Status::ready, Taken::beginsWait, false, false, "error:" + unavailable,
         "notify transcriptError " + unavailable + " | -"},
    };
    service.refuse(true);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> offered;
        auto own = ownFlow(nullptr, {}, [&](ResendScheduler::Session session) {
            EXPECT_EQ(session.cause, ResendScheduler::Cause::unreachable);
            offered.push_back(session.folder.filename().string());
            return row.taken;
        });
        own->helperUpdatedThisLaunch = row.helperUpdated;
        const auto folder = test::writeSession(library, {.name = row.name, .status = row.status});
        const auto before = effects.lines.size();
        own->sessionFinalized(folder);
        pumpUntil([&] { return !own->jobsInFlight(); });
        EXPECT_EQ(offered, row.offered ? std::vector<std::string>{row.name} : std::vector<std::string>{});
        EXPECT_EQ(status(), row.lastStatus);
        std::vector<std::string> banners;
        for (const auto& line : effects.since(before))
            if (line.starts_with("notify transcriptError ") || line.starts_with("notify transcriptWaiting "))
                banners.push_back(line);
        EXPECT_EQ(banners, row.banner ? std::vector<std::string>{*row.banner} : std::vector<std::string>{});
        const auto after = effects.since(before);
        EXPECT_EQ(std::count(after.begin(), after.end(), "notify transcriptInterrupted"), 0);
    }
}

// A session that could not reach the service waits with the engine its job
// had (a resend of a waiting re-transcription's). A job whose caller writes
// after its end (a re-transcription's roll-back) never waits: that write runs
// at once, on the session worker, and the failure is told in its own words.
TEST_F(TranscriptionFlowTest, ASessionSentAgainKeepsItsEngineAndACallersWriteNeverWaits)
{
    service.refuse(true);
    for (const bool callerWrites : {false, true}) {
        SCOPED_TRACE(callerWrites ? "the caller writes after the end" : "nothing follows the end");
        std::optional<ResendScheduler::Session> handed;
        SerialQueue sessions{"test.sessions"};
        auto own = ownFlow(&sessions, {}, [&](ResendScheduler::Session session) {
            handed = std::move(session);
            return ResendScheduler::Taken::beginsWait;
        });
        const auto folder = test::writeSession(
            library, {.name = callerWrites ? "05.03.2024-14.30-recorded" : "05.03.2024-15.30-recorded"});
        std::vector<bool> owed;
        own->runTranscription(folder, SessionMetaFile::read(folder), (folder / "source.m4a").string(),
                              std::string("gigaam"), {},
                              callerWrites ? TranscriptionFlow::Done([&](bool success) { owed.push_back(success); })
                                           : TranscriptionFlow::Done());
        pumpUntil([&] { return !own->jobsInFlight(); });
        sessions.sync([] {});
        if (!callerWrites) {
            ASSERT_TRUE(handed);
            EXPECT_EQ(handed->engineOverride, std::optional<std::string>("gigaam"));
            EXPECT_FALSE(handed->recorded);
            continue;
        }
        EXPECT_FALSE(handed) << "a job whose caller writes after its end waited";
        EXPECT_EQ(owed, std::vector<bool>{false});
        const std::string unavailable = strings.text("error.xpc.unavailable");
        EXPECT_TRUE(effects.has("notify transcriptError " + unavailable + " | -"));
        EXPECT_EQ(status(), "error:" + unavailable);
    }
}

TEST_F(TranscriptionFlowTest, UnknownDurationNeverMovesTheStatus)
{
    for (double unknown : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        duration = unknown;
        const auto folder = session("05.03.2024-14.30-dropped-Clip", SessionKind::dropped);
        flow.runTranscription(folder, test::metaFor({.name = "x", .kind = SessionKind::dropped}), "/m/a.wav",
                              std::nullopt);
        const Json call = callOf("transcribeStreaming");
        const auto before = effects.lines.size();
        service.push(ServiceWire::segment(callId(call), "words", 0, 30));
        reply(call, std::nullopt);
        for (std::size_t i = before; i < effects.lines.size(); ++i)
            EXPECT_EQ(effects.lines[i].find("status transcribing"), std::string::npos) << effects.lines[i];
    }
}

// Halves round away from zero; a fraction outside 0..1 or NaN is clamped.
TEST_F(TranscriptionFlowTest, ProgressPercentages)
{
    struct Row {
        double fraction;
        std::int64_t percent;
    };
    const Row rows[] = {{0.125, 13}, {0.005, 1}, {0.004, 0}, {1.7, 100}, {-1, 0},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& row : rows) {
        const auto job = flow.enterTranscription(library / "a");
        const auto other = flow.enterTranscription(library / "b");
        flow.transcriptionProgress(other, row.fraction);
        EXPECT_EQ(flow.activePercent(), row.percent) << row.fraction;
        EXPECT_EQ(flow.activeTranscript(), library / "b");
        flow.cancelTranscription();
        (void)job;
    }
}

TEST_F(TranscriptionFlowTest, FailureDuringABatchKeepsItUntilTheNextRefresh)
{
    const auto first = session("05.03.2024-14.30-recorded");
    const auto second = session("05.03.2024-15.10-dropped-Talk", SessionKind::dropped);
    flow.sessionFinalized(first);
    const Json callA = callOf("transcribeRecorded");
    flow.runTranscription(second, test::metaFor({.name = "x", .kind = SessionKind::dropped}), "/m/t.wav",
                          std::nullopt);
    const Json callB = callOf("transcribeStreaming");
    reply(callA, std::string("engine.unsupported"));
    const std::string text = strings.text("error.engine.unsupported");
    EXPECT_EQ(status(), "error:" + text);
    EXPECT_TRUE(effects.has("notify transcriptError " + text + " | -"));
    EXPECT_EQ(menu.missing, std::nullopt);
    EXPECT_TRUE(flow.batchUnfinished());
    service.push(ServiceWire::segment(callId(callB), "w", 0, 30));
    pumpUntil([&] { return status() != "error:" + text; });
    EXPECT_EQ(status(), "transcribing:1/2:50:Talk");
    reply(callB, std::nullopt);
    EXPECT_EQ(status(), "idle");
}

TEST_F(TranscriptionFlowTest, CancelledLastJobEndsTheBatchSilently)
{
    const auto folder = session("05.03.2024-14.30-recorded");
    flow.sessionFinalized(folder);
    const Json call = callOf("transcribeRecorded");
    menu.setMissingModel(std::string("gigaam"));
    const auto before = effects.lines.size();
    reply(call, std::string("transcription.cancelled"));
    EXPECT_EQ(status(), "idle");
    EXPECT_EQ(menu.missing, std::optional<std::string>("gigaam"));
    for (const auto& line : effects.since(before))
        EXPECT_EQ(line.rfind("notify", 0), std::string::npos) << line;
}

TEST_F(TranscriptionFlowTest, MissingModelIsReportedThreeWays)
{
    OstrelSettings chosen = OstrelSettings::defaults();
    chosen.language = "ru";
    chosen.sttEngine = "gigaam";
    settings.save(chosen);
    const auto folder = session("05.03.2024-14.30-recorded");
    flow.sessionFinalized(folder);
    const Json call = callOf("transcribeRecorded");
    EXPECT_EQ(call["a"][2], "gigaam");
    EXPECT_TRUE(effects.has("model GigaAM v3"));
    reply(call, std::string("model.missing.gigaam"));
    const std::string text = strings.text("error.model.missing.gigaam");
    EXPECT_NE(text, "error.model.missing.gigaam");
    EXPECT_TRUE(effects.has("notify transcriptError " + text + " | gigaam"));
    EXPECT_EQ(menu.missing, std::optional<std::string>("gigaam"));
    EXPECT_EQ(status(), "error:" + text);
    EXPECT_EQ(flow.batchTotal(), 0);
}

// A file the service could not read as audio is told as such, in the
// interface's language and the system's own words for the reason the reply
// names; never with the decoder's words, and never as the model's failure.
// A read the system refused and memory keep their own texts.
TEST_F(TranscriptionFlowTest, AFileThatIsNotAudioIsToldWhyInTheInterfacesLanguage)
{
    const std::string raw = "Invalid data found when processing input";
    struct Row {
        const char* language;
        std::string reply;
        std::string shown;
    };
    const Row rows[] = {
        {"en", "audio.unreadable: not_audio: notes.wav: " + raw, "The file is not an audio or video file."},
        {"ru", "audio.unreadable: not_audio: notes.wav: " + raw, "Это не аудио- и не видеофайл."},
        {"en", "audio.unreadable: empty: empty.mp3: the file is empty", "The file is empty."},
        {"ru", "audio.unreadable: empty: empty.mp3: the file is empty", "Файл пуст."},
        {"en", "audio.unreadable: damaged: cut.m4a: " + raw, "The file is damaged: its audio could not be read."},
        {"ru", "audio.unreadable: damaged: cut.m4a: " + raw, "Файл повреждён: звук из него прочитать не удалось."},
        {"en", "audio.unreadable: unsupported: odd.wav: no decoder for its audio",
         "The file's audio is in a format this version of Ostrel cannot read."},
        {"ru", "audio.unreadable: no_audio_track: film.mp4: no audio stream", "В файле нет звуковой дорожки."},
        // A reason this build does not know, or none: the general text.
        {"en", "audio.unreadable: " + raw, "The file could not be read as audio."},
        {"ru", "audio.unreadable", "Файл не удалось прочитать как аудио."},
        {"en", "source.unreadable: x.wav: Permission denied", "The audio file of this session could not be read from the disk."},
        {"ru", "source.missing", "Аудиофайл этой сессии отсутствует."},
        {"ru", "transcription.oom", "Недостаточно памяти для расшифровки."},
        // No thread could start: said as that, never as memory.
        {"en", "transcription.threads",
         "The system lets Ostrel start no more threads to transcribe (its limit on running processes is reached). "
         "Close some programs and try again."},
        {"ru", "transcription.threads",
         "Система не даёт Ostrel запустить потоки для расшифровки (достигнут предел числа запущенных процессов). "
         "Закройте часть программ и попробуйте снова."},
        // A full disk, the diarizer's own model and the session's own
        // record each have their words; a reply that names no known code is
        // a failed transcription, never a model that failed to load.
        {"en", "storage.full", "There is not enough free disk space."},
        {"ru", "storage.full", "Недостаточно свободного места на диске."},
        {"en", "diarization.model_load", "The speaker separation model could not be loaded."},
        {"ru", "diarization.model_load", "Не удалось загрузить модель разделения говорящих."},
        {"en", "session.unreadable: meta.json: cannot read /x/meta.json",
         "This session's record (meta.json) could not be read: the session may have been moved or deleted."},
        {"ru", "session.unreadable: meta.json: cannot read /x/meta.json",
         "Не удалось прочитать сведения о сессии (meta.json): возможно, сессию переместили или удалили."},
        // A damaged installation is told as one, never as the model or the
        // file, and without the service's reason.
        {"en", "installation.damaged: the engines' module /usr/lib/ostrel/libOstrelEngineRuntime.so is cut short",
         "Ostrel's installation is damaged or only half updated, so the transcription service cannot start its "
         "speech recognition. Install Ostrel again (or let its update finish), then quit and reopen it: the "
         "recordings waiting for a transcript are kept and transcribed then."},
        {"ru", "installation.damaged: the engines' module /usr/lib/ostrel/libOstrelEngineRuntime.so is cut short",
         "Установка Ostrel повреждена или обновлена не до конца, поэтому служба расшифровки не может запустить "
         "распознавание речи. Установите Ostrel заново (или дождитесь конца обновления), затем закройте и снова "
         "откройте его: записи, ждущие расшифровки, сохранены и будут расшифрованы."},
        {"en", "empty.mp3: std::bad_alloc", "The transcription failed."},
        {"ru", "empty.mp3: std::bad_alloc", "Расшифровка не удалась."},
    };
    const std::string modelText = strings.text("error.transcription.model_load");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply + " " + row.language);
        strings.setLanguage(row.language);
        const auto folder = session("05.03.2024-14.30-dropped-Broken", SessionKind::dropped);
        flow.runTranscription(folder, test::metaFor({.name = "x", .kind = SessionKind::dropped}),
                              (folder / "source.wav").string(), std::nullopt);
        const auto before = effects.lines.size();
        reply(callOf("transcribeStreaming"), row.reply);
        const auto after = effects.since(before);
        EXPECT_NE(std::find(after.begin(), after.end(), "notify transcriptError " + row.shown + " | -"), after.end());
        EXPECT_EQ(status(), "error:" + row.shown);
        for (const auto& line : after) {
            EXPECT_EQ(line.find(modelText), std::string::npos) << line;
            for (const char* english : {"Invalid", "denied", "decoder", "stream", "empty.mp3", "module"})
                EXPECT_EQ(line.find(english), std::string::npos) << line;
        }
    }
}

TEST(TranscriptionFlowCodes, FailureCodeTable)
{
    struct Row {
        std::exception_ptr failure;
        bool helperUpdated;
        std::string code;
    };
    const Row rows[] = {
        {std::make_exception_ptr(OstrelError::transcriptionCancelled()), false, "transcription.cancelled"},
        {std::make_exception_ptr(OstrelError::modelMissing("whisper")), false, "model.missing.whisper"},
        {std::make_exception_ptr(OstrelError::audioUnreadable("reason")), false, "audio.unreadable"},
        {std::make_exception_ptr(OstrelError::transcriptionModelLoad("x")), true, "transcription.model_load"},
        {std::make_exception_ptr(OstrelError::xpcUnavailable()), false, "xpc.unavailable"},
        {std::make_exception_ptr(OstrelError::xpcUnavailable()), true, "helper.needs_reboot"},
        {std::make_exception_ptr(ServiceLinkError("bad call")), false, "generic"},
        {std::make_exception_ptr(42), true, "generic"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TranscriptionFlow::failureCode(row.failure, row.helperUpdated), row.code) << row.code;

    test::LogCapture log;
    EXPECT_EQ(TranscriptionFlow::failureCode(std::make_exception_ptr(std::runtime_error("disk gone")), false),
              "generic");
    EXPECT_TRUE(log.contains("transcription failed (unmapped error): disk gone"));
    // A reply without a known code: the transcription failed, and the reply
    // itself is in the log.
    EXPECT_EQ(TranscriptionFlow::failureCode(std::make_exception_ptr(UnknownServiceFailure("ghost.code: x")), false),
              "transcription.failed");
    EXPECT_TRUE(log.contains("ghost.code: x"));
}

TEST_F(TranscriptionFlowTest, UnknownCodeShowsTheKeyAndLostLinkDependsOnTheLaunch)
{
    for (bool updated : {false, true}) {
        flow.helperUpdatedThisLaunch = updated;
        const auto folder = session("05.03.2024-14.30-recorded");
        flow.sessionFinalized(folder);
        callOf("transcribeRecorded");
        const auto before = flow.foldersInFlight().size();
        service.end();
        pumpUntil([&] { return flow.foldersInFlight().size() < before; });
        EXPECT_EQ(status(), "error:" + strings.text(updated ? "error.helper.needs_reboot" : "error.xpc.unavailable"));
    }
    AppStrings empty;
    EXPECT_EQ(empty.text("error.some.new_code"), "error.some.new_code");
}

// The service ending while it holds jobs (its stop at logout, an update) is
// no failure: their sessions, still pending, resume at the next launch, and
// one banner says so for all the jobs cut off at once.
TEST_F(TranscriptionFlowTest, JobsCutOffByTheServiceEndAreInterruptedNotFailed)
{
    std::vector<fs::path> folders;
    for (const char* name : {"05.03.2024-14.30-recorded", "05.03.2024-15.10-recorded"}) {
        folders.push_back(test::writeSession(library, {.name = name, .createdAt = test::march5(14, 30)}));
        flow.sessionFinalized(folders.back());
        callOf("transcribeRecorded");
    }
    const std::string meta = test::readFile(folders[0] / "meta.json");
    const auto before = effects.lines.size();
    service.end();
    pumpUntil([&] { return !flow.jobsInFlight(); });
    const auto after = effects.since(before);
    EXPECT_EQ(std::count(after.begin(), after.end(), "notify transcriptInterrupted"), 1);
    for (const auto& line : after)
        EXPECT_EQ(line.rfind("notify transcriptError", 0), std::string::npos) << line;
    EXPECT_EQ(status(), "idle");
    EXPECT_EQ(test::readFile(folders[0] / "meta.json"), meta);
}

// Every job's end is told with its own folder, however the batch shows it: a
// success, a failure with its text, a cancel, and each of the jobs the
// service's end cut off (one banner tells of them all).
TEST_F(TranscriptionFlowTest, EveryJobsEndIsToldWithItsFolder)
{
    std::map<std::string, JobOutcome> told;
    std::size_t tellings = 0;
    auto own = ownFlow(nullptr, {}, {}, [&](const TranscriptionJob& job, const JobOutcome& outcome) {
        told[job.folder.filename().string()] = outcome;
        ++tellings;
    });
    const auto send = [&](const std::string& name) {
        own->sessionFinalized(test::writeSession(library, {.name = name, .createdAt = test::march5(14, 30)}));
        return callOf("transcribeRecorded");
    };
    const Json ok = send("05.03.2024-14.30-recorded");
    const Json failed = send("05.03.2024-14.40-recorded");
    const Json cancelled = send("05.03.2024-14.50-recorded");
    send("05.03.2024-15.00-recorded");
    send("05.03.2024-15.10-recorded");
    service.push(ServiceWire::reply(callId(ok), std::nullopt));
    service.push(ServiceWire::reply(callId(failed), "engine.unsupported"));
    service.push(ServiceWire::reply(callId(cancelled), "transcription.cancelled"));
    pumpUntil([&] { return tellings == 3; });
    const auto before = effects.lines.size();
    service.end();
    pumpUntil([&] { return !own->jobsInFlight(); });

    using Kind = JobOutcome::Kind;
    EXPECT_EQ(told, (std::map<std::string, JobOutcome>{
                        {"05.03.2024-14.30-recorded", {Kind::transcribed, ""}},
                        {"05.03.2024-14.40-recorded", {Kind::failed, strings.text("error.engine.unsupported")}},
                        {"05.03.2024-14.50-recorded", {Kind::cancelled, ""}},
                        {"05.03.2024-15.00-recorded", {Kind::interrupted, ""}},
                        {"05.03.2024-15.10-recorded", {Kind::interrupted, ""}},
                    }));
    EXPECT_EQ(tellings, 5u);
    const auto after = effects.since(before);
    EXPECT_EQ(std::count(after.begin(), after.end(), "notify transcriptInterrupted"), 1);
}

// A lost link stays a failure where resumption would not send the session
// again (the user's own transcript.md beside a pending meta.json among them),
// and where the request never reached the service at all.
TEST_F(TranscriptionFlowTest, ALostLinkIsAFailureUnlessTheSessionAwaitsResumption)
{
    using Status = SessionMeta::Transcript::Status;
    struct Row {
        const char* name;
        Status status;
        const char* transcript; // a file beside meta.json, if any
        bool reached;
    };
    const Row rows[] = {
        {"05.03.2024-14.30-recorded", Status::ready, nullptr, true},  // finished just before
        {"05.03.2024-14.40-recorded", Status::failed, nullptr, true}, // its own failure recorded
        {"05.03.2024-15.00-recorded", Status::pending, nullptr, false},
        {"05.03.2024-15.20-recorded", Status::pending, "transcript.md", true},
    };
    const std::string text = strings.text("error.xpc.unavailable");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto folder = test::writeSession(library, {.name = row.name, .status = row.status});
        if (row.transcript)
            test::writeFile(folder / row.transcript, "text");
        service.refuse(!row.reached);
        const auto before = effects.lines.size();
        flow.sessionFinalized(folder);
        if (row.reached) {
            callOf("transcribeRecorded");
            service.end();
        }
        pumpUntil([&] { return !flow.jobsInFlight(); });
        const auto after = effects.since(before);
        EXPECT_NE(std::find(after.begin(), after.end(), "notify transcriptError " + text + " | -"), after.end());
        EXPECT_EQ(std::find(after.begin(), after.end(), "notify transcriptInterrupted"), after.end());
        EXPECT_EQ(status(), "error:" + text);
    }
}

// The service's files beside a pending meta.json are a cut-off job's
// leftovers: resumption sends such a session again (also beside an older
// transcript.md), so its job is interrupted too.
TEST_F(TranscriptionFlowTest, AJobCutOffBetweenItsWritesIsInterruptedNotFailed)
{
    const auto folder = test::writeSession(library, {.name = "05.03.2024-14.50-recorded"});
    test::writeFile(folder / "transcript.md", "text");
    test::writeFile(folder / "transcript.md.txt", "text");
    test::writeFile(folder / "transcript.json", "{}");
    flow.sessionFinalized(folder);
    callOf("transcribeRecorded");
    const auto before = effects.lines.size();
    service.end();
    pumpUntil([&] { return !flow.jobsInFlight(); });
    const auto after = effects.since(before);
    EXPECT_NE(std::find(after.begin(), after.end(), "notify transcriptInterrupted"), after.end());
    EXPECT_EQ(status(), "idle");
}

// The service dying in a session's job (no goodbye on its link after it
// started the job) twice fails the session with a reason the user reads; a
// clean stop (goodbye first) never counts, however often.
TEST_F(TranscriptionFlowTest, TheServiceDyingTwiceInASessionFailsItAndCleanStopsNeverCount)
{
    using Status = SessionMeta::Transcript::Status;
    const auto folder = test::writeSession(library, {.name = "05.03.2024-14.50-recorded"});
    const auto endJob = [&](bool goodbye) {
        flow.sessionFinalized(folder);
        const Json call = callOf("transcribeRecorded");
        service.push(ServiceWire::started(callId(call)));
        if (goodbye)
            service.push(ServiceWire::goodbye());
        const auto before = effects.lines.size();
        service.end();
        pumpUntil([&] { return !flow.jobsInFlight(); });
        return effects.since(before);
    };
    for (int i = 0; i < 3; ++i) {
        const auto after = endJob(true);
        EXPECT_NE(std::find(after.begin(), after.end(), "notify transcriptInterrupted"), after.end());
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending);
    }
    const auto first = endJob(false);
    EXPECT_NE(std::find(first.begin(), first.end(), "notify transcriptInterrupted"), first.end());
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending);
    endJob(true); // a clean stop between the crashes changes nothing
    const auto second = endJob(false);
    const std::string text = strings.text("error.service.crashed.recorded");
    EXPECT_NE(text, "error.service.crashed.recorded");
    EXPECT_NE(std::find(second.begin(), second.end(), "notify transcriptError " + text + " | -"), second.end());
    EXPECT_EQ(std::find(second.begin(), second.end(), "notify transcriptInterrupted"), second.end());
    EXPECT_EQ(status(), "error:" + text);
    const auto meta = SessionMetaFile::read(folder);
    EXPECT_EQ(meta.transcript.status, Status::failed);
    EXPECT_EQ(meta.transcript.error, std::optional<std::string>("service.crashed"));
}

// The crash's text says what the session is, a recording or an imported
// file, in the interface's language.
TEST_F(TranscriptionFlowTest, TheCrashTextSaysWhatTheSessionIs)
{
    struct Row {
        SessionKind kind;
        const char* language;
        std::string opening;
    };
    const Row rows[] = {
        {SessionKind::recorded, "en", "This recording stopped the transcription service."},
        {SessionKind::dropped, "en", "This imported file stopped the transcription service."},
        {SessionKind::recorded, "ru", "Эта запись остановила службу расшифровки."},
        {SessionKind::dropped, "ru", "Этот импортированный файл остановил службу расшифровки."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(SessionKinds::rawValue(row.kind)) + " " + row.language);
        strings.setLanguage(row.language);
        const auto folder = test::writeSession(
            library, {.name = row.kind == SessionKind::dropped ? "05.03.2024-14.50-dropped-Talk" : "05.03.2024-14.50-recorded",
                      .kind = row.kind});
        for (int crash = 0; crash < ServiceCrashPolicy::crashesToFail; ++crash) {
            Json call;
            if (row.kind == SessionKind::recorded) {
                flow.sessionFinalized(folder);
                call = callOf("transcribeRecorded");
            } else {
                flow.runTranscription(folder, SessionMetaFile::read(folder), (folder / "source.wav").string(),
                                      std::nullopt);
                call = callOf("transcribeStreaming");
            }
            service.push(ServiceWire::started(callId(call)));
            service.end();
            pumpUntil([&] { return !flow.jobsInFlight(); });
        }
        EXPECT_EQ(status().rfind("error:" + row.opening, 0), 0u) << status();
        fs::remove_all(folder);
    }
}

// One crash, then the job succeeds when sent again: nothing is left to count.
TEST_F(TranscriptionFlowTest, ACrashThenASuccessLeavesNoMark)
{
    using Status = SessionMeta::Transcript::Status;
    const auto folder = test::writeSession(library, {.name = "05.03.2024-14.50-recorded"});
    for (const bool crash : {true, false, true}) {
        flow.sessionFinalized(folder);
        const Json call = callOf("transcribeRecorded");
        service.push(ServiceWire::started(callId(call)));
        if (crash)
            service.end();
        else
            service.push(ServiceWire::reply(callId(call), std::nullopt));
        pumpUntil([&] { return !flow.jobsInFlight(); });
    }
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending);
    EXPECT_EQ(crashes.crashes(folder), 1);
}

TEST_F(TranscriptionFlowTest, MemoryWaitParksTheBatchStatus)
{
    flow.memoryWaitChanged(true); // no batch: nothing
    EXPECT_TRUE(effects.lines.empty());

    const auto a = flow.enterTranscription(library / "05.03.2024-14.30-recorded");
    flow.memoryWaitChanged(true);
    EXPECT_EQ(status(), "waitingForMemory");
    EXPECT_EQ(effects.lines.back(), "notify memoryWait");
    flow.memoryWaitChanged(true); // already waiting: no second banner
    EXPECT_EQ(std::count(effects.lines.begin(), effects.lines.end(), "notify memoryWait"), 1);
    flow.enterTranscription(library / "05.03.2024-15.10-recorded");
    flow.transcriptionProgress(a, 0.4);
    EXPECT_EQ(status(), "waitingForMemory");
    flow.memoryWaitChanged(false);
    EXPECT_EQ(status(), "transcribing:0/2:40:14:30");
    EXPECT_EQ(flow.statusBeforeMemoryWait(), std::nullopt);
    flow.memoryWaitChanged(false); // not waiting: nothing
    EXPECT_EQ(status(), "transcribing:0/2:40:14:30");
}

// The service's memoryWait frames reach the flow through the main executor.
TEST_F(TranscriptionFlowTest, MemoryWaitFromTheServiceDuringAJob)
{
    const auto folder = session("05.03.2024-14.30-recorded");
    flow.sessionFinalized(folder);
    const Json call = callOf("transcribeRecorded");
    service.push(ServiceWire::memoryWait(callId(call), true));
    pumpUntil([&] { return status() == "waitingForMemory"; });
    service.push(ServiceWire::memoryWait(callId(call), false));
    pumpUntil([&] { return status() != "waitingForMemory"; });
    EXPECT_EQ(status(), "transcribing:0/1:0:14:30");
    EXPECT_TRUE(effects.has("notify memoryWait"));
    reply(call, std::nullopt);
}

// A wait ends with the job that waited, however the job ends: the service
// sends no end of the wait when it dies in the wait (its link ends) or when
// another client cancels the job. The next job starts without a wait shown.
TEST_F(TranscriptionFlowTest, AMemoryWaitEndsWithTheJobThatWaited)
{
    enum class End { serviceDied, cancelledElsewhere, failed, finished };
    const std::pair<End, const char*> endings[] = {
        {End::serviceDied, "16.00"},
        {End::cancelledElsewhere, "16.10"},
        {End::failed, "16.20"},
        {End::finished, "16.30"},
    };
    for (const auto& [end, time] : endings) {
        SCOPED_TRACE(time);
        const auto folder = session("05.03.2024-" + std::string(time) + "-recorded");
        flow.sessionFinalized(folder);
        const Json call = callOf("transcribeRecorded");
        service.push(ServiceWire::memoryWait(callId(call), true));
        pumpUntil([&] { return status() == "waitingForMemory"; });
        switch (end) {
        case End::serviceDied: service.end(); break;
        case End::cancelledElsewhere: service.push(ServiceWire::reply(callId(call), std::string("transcription.cancelled"))); break;
        case End::failed: service.push(ServiceWire::reply(callId(call), std::string("disk on fire"))); break;
        case End::finished: service.push(ServiceWire::reply(callId(call), std::nullopt)); break;
        }
        pumpUntil([&] { return !flow.jobsInFlight(); });
        EXPECT_NE(status(), "waitingForMemory");
        EXPECT_EQ(flow.statusBeforeMemoryWait(), std::nullopt);
    }
    flow.sessionFinalized(session("05.03.2024-17.00-recorded"));
    const Json next = callOf("transcribeRecorded");
    EXPECT_EQ(status(), "transcribing:0/1:0:17:00");
    reply(next, std::nullopt);
    EXPECT_EQ(status(), "idle");
}

// "Cancel Transcription" holds for a job at every stage where the service
// does not record the cancel itself: not sent yet (a recording's task, an
// import's file), sent to a service that never answers and whose link then
// fails, and one whose failed link was already on its way when the user
// cancelled. Each ends as cancelled, told as nothing, never offered to be
// sent again, and its still pending session is recorded cancelled as the
// service records a cancel, so the next launch leaves it alone.
TEST_F(TranscriptionFlowTest, ACancelHoldsForAJobTheServiceNeverRecords)
{
    using Status = SessionMeta::Transcript::Status;
    enum class Stage { beforeItsTask, importBeingWritten, neverAnswered, endOnItsWay };
    struct Row {
        const char* name;
        Stage stage;
    };
    const Row rows[] = {
        {"05.03.2024-14.30-recorded", Stage::beforeItsTask},
        {"05.03.2024-14.40-dropped-Clip", Stage::importBeingWritten},
        {"05.03.2024-14.50-recorded", Stage::neverAnswered},
        {"05.03.2024-15.00-recorded", Stage::endOnItsWay},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> offered;
        std::vector<JobOutcome> told;
        auto own = ownFlow(
            nullptr, {},
            [&](ResendScheduler::Session session) {
                offered.push_back(session.folder.filename().string());
                return ResendScheduler::Taken::beginsWait;
            },
            [&](const TranscriptionJob&, const JobOutcome& outcome) { told.push_back(outcome); });
        const auto folder = test::writeSession(library, {.name = row.name});
        SessionMeta expected = SessionMetaFile::read(folder);
        ASSERT_EQ(expected.transcript.status, Status::pending);
        expected.transcript = {};
        expected.transcript.status = Status::failed;
        expected.transcript.error = "transcription.cancelled";
        const auto before = effects.lines.size();
        switch (row.stage) {
        case Stage::beforeItsTask:
            own->sessionFinalized(folder);
            own->cancelTranscription();
            break;
        case Stage::importBeingWritten: {
            const auto job = own->enterTranscription(folder);
            own->cancelTranscription();
            own->transcribeImport(job, (folder / "source.wav").string(), 60, settings.load());
            break;
        }
        case Stage::neverAnswered:
            own->sessionFinalized(folder);
            callOf("transcribeRecorded");
            own->cancelTranscription();
            pump();
            ASSERT_TRUE(service.nextCall("cancelAll", test::patience())); // which nobody answers either
            service.end();
            break;
        case Stage::endOnItsWay: {
            own->sessionFinalized(folder);
            callOf("transcribeRecorded");
            service.end();
            const auto deadline = std::chrono::steady_clock::now() + test::patience();
            while (worker.pending() == 0) { // the client's report
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the lost link was not reported";
                std::this_thread::sleep_for(1ms);
            }
            worker.runUntilIdle(); // settled before the cancel: its conclusion waits on main
            own->cancelTranscription();
            break;
        }
        }
        pumpUntil([&] { return !own->jobsInFlight(); });
        pump();
        EXPECT_EQ(SessionMetaFile::read(folder), expected);
        EXPECT_TRUE(offered.empty());
        EXPECT_EQ(told, (std::vector<JobOutcome>{{JobOutcome::Kind::cancelled, ""}}));
        for (const auto& line : effects.since(before))
            EXPECT_EQ(line.rfind("notify transcript", 0), std::string::npos) << line;
        EXPECT_EQ(status(), "idle");
        EXPECT_FALSE(service.hasCall("transcribeRecorded"));
        EXPECT_FALSE(service.hasCall("transcribeStreaming"));
    }
}

// A cancelled job whose link fails after a newer job took its session (the
// user transcribes it again, and the service marks it pending as it begins)
// leaves the session's end to that job: no late record of the cancel over it.
TEST_F(TranscriptionFlowTest, ALateCancelledEndLeavesTheSessionToTheNewerJob)
{
    using Status = SessionMeta::Transcript::Status;
    const auto folder = test::writeSession(library, {.name = "05.03.2024-14.30-recorded"});
    flow.sessionFinalized(folder);
    callOf("transcribeRecorded");
    flow.cancelTranscription();
    pump();
    ASSERT_EQ(SessionMetaFile::read(folder).transcript.status, Status::failed) << "the cancel was not recorded";
    flow.runTranscription(folder, SessionMetaFile::read(folder), "", std::nullopt);
    const Json newer = callOf("transcribeRecorded");
    service.push(ServiceWire::started(callId(newer)));
    SessionMetaFile::update(folder, [](SessionMeta& m) { m.transcript = {}; }); // pending, as the service begins
    service.end();
    pumpUntil([&] { return !flow.jobsInFlight(); });
    pump();
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending)
        << "the newer job's end is its own to record";
}

TEST_F(TranscriptionFlowTest, ReplyAfterCancelCountsNothingAndSetsIdleThroughTheWait)
{
    const auto folder = session("05.03.2024-14.30-recorded");
    flow.sessionFinalized(folder);
    const Json call = callOf("transcribeRecorded");
    flow.cancelTranscription();
    EXPECT_EQ(status(), "idle");
    EXPECT_EQ(flow.batchTotal(), 0);
    service.nextCall("cancelAll", 0ms); // not before the task runs
    pump();
    EXPECT_TRUE(service.nextCall("cancelAll", 5s));
    // A wait reported meanwhile, during a job that has ended since: the
    // service still waits.
    const auto meanwhile = flow.enterTranscription(library / "05.03.2024-15.10-recorded");
    flow.memoryWaitChanged(true);
    flow.concludeTranscription(meanwhile, nullptr);
    reply(call, std::string("transcription.cancelled"));
    EXPECT_EQ(flow.batchTotal(), 0);
    EXPECT_EQ(flow.batchDone(), 0);
    EXPECT_EQ(status(), "waitingForMemory");
    EXPECT_EQ(flow.statusBeforeMemoryWait(), AppStatus::idle());
}

// The late "cancelled" of a cancelled job must not end the batch of a job
// that started after the cancel; a late failure still informs but leaves the
// status to the running batch.
TEST_F(TranscriptionFlowTest, StaleRepliesAfterCancelLeaveTheNewBatchAlone)
{
    const auto a = session("05.03.2024-14.30-recorded");
    const auto b = session("05.03.2024-15.10-recorded");
    const auto c = session("05.03.2024-16.00-dropped-Old", SessionKind::dropped);
    flow.sessionFinalized(a);
    const Json callA = callOf("transcribeRecorded");
    flow.runTranscription(c, test::metaFor({.name = "x", .kind = SessionKind::dropped}), "/m/o.wav", std::nullopt);
    const Json callC = callOf("transcribeStreaming");
    flow.cancelTranscription();
    flow.sessionFinalized(b);
    const Json callB = callOf("transcribeRecorded");
    EXPECT_EQ(status(), "transcribing:0/1:0:15:10");

    service.push(ServiceWire::segment(callId(callC), "w", 0, 45)); // stale progress
    reply(callA, std::string("transcription.cancelled"));
    EXPECT_TRUE(flow.batchUnfinished());
    EXPECT_EQ(flow.activeTranscript(), b);
    EXPECT_EQ(status(), "transcribing:0/1:0:15:10");

    reply(callC, std::string("model.missing.whisper"));
    EXPECT_TRUE(effects.has("notify transcriptError " + strings.text("error.model.missing.whisper") + " | whisper"));
    EXPECT_EQ(menu.missing, std::optional<std::string>("whisper"));
    EXPECT_EQ(status(), "transcribing:0/1:0:15:10");
    EXPECT_EQ(flow.foldersInFlight(), std::set<fs::path>{b});

    reply(callB, std::nullopt);
    EXPECT_EQ(status(), "idle");
    EXPECT_FALSE(flow.batchUnfinished());
}

// Progress that arrives after its job was concluded, while another job keeps
// the batch going, must not take the status over.
TEST_F(TranscriptionFlowTest, ProgressAfterTheConclusionIsDropped)
{
    const auto a = flow.enterTranscription(library / "05.03.2024-14.30-dropped-A");
    flow.enterTranscription(library / "05.03.2024-15.10-dropped-B");
    flow.transcriptionProgress(a, 0.3);
    flow.concludeTranscription(a, nullptr);
    EXPECT_EQ(status(), "queued:1");
    flow.transcriptionProgress(a, 0.9);
    EXPECT_EQ(status(), "queued:1");
    EXPECT_EQ(flow.activeTranscript(), std::nullopt);
    flow.concludeTranscription(a, nullptr); // twice: counts once
    EXPECT_EQ(flow.batchDone(), 1);
    EXPECT_TRUE(flow.batchUnfinished());
}

TEST_F(TranscriptionFlowTest, EngineOverrideHoldsForTheJobOnly)
{
    OstrelSettings chosen = OstrelSettings::defaults();
    chosen.language = "en";
    chosen.sttEngine = "gigaam"; // English: the settings choose whisper
    settings.save(chosen);
    const auto folder = session("05.03.2024-14.30-recorded");
    const auto meta = test::metaFor({.name = "x"});
    flow.runTranscription(folder, meta, (folder / "source.m4a").string(), std::string("gigaam"));
    const Json call = callOf("transcribeRecorded");
    EXPECT_EQ(call["a"], Json::array({folder.string(), "en", "gigaam", true})); // unchecked
    EXPECT_EQ(effects.lines.front(), "model GigaAM v3");
    chosen.language = "ru"; // changed during the job: read afresh afterwards
    settings.save(chosen);
    reply(call, std::nullopt);
    const auto last = std::find_if(effects.lines.rbegin(), effects.lines.rend(),
                                   [](const std::string& l) { return l.rfind("model ", 0) == 0; });
    EXPECT_EQ(*last, "model GigaAM v3");

    chosen.language = "en";
    settings.save(chosen);
    flow.runTranscription(folder, meta, "", std::string("whisper"));
    reply(callOf("transcribeRecorded"), std::nullopt);
    const auto after = std::find_if(effects.lines.rbegin(), effects.lines.rend(),
                                    [](const std::string& l) { return l.rfind("model ", 0) == 0; });
    EXPECT_EQ(*after, "model Whisper Tarvik Turbo v3");
}

// A session read pending (resumption, a resend) is sent to run only while it
// still is: a job an earlier launch left in the service may end it first, and
// its transcript (edited since, perhaps) must not be written over. A new
// recording and a re-transcription of an ended session are sent as always.
TEST_F(TranscriptionFlowTest, OnlyASessionReadPendingIsSentToRunWhilePending)
{
    using Status = SessionMeta::Transcript::Status;
    struct Row {
        const char* name;
        SessionKind kind;
        Status status;
        std::optional<std::string> engineOverride;
        bool whilePending;
    };
    const Row rows[] = {
        {"resumed recording", SessionKind::recorded, Status::pending, std::nullopt, true},
        {"resumed import", SessionKind::dropped, Status::pending, std::nullopt, true},
        {"re-transcribed, ready", SessionKind::recorded, Status::ready, std::string("whisper"), false},
        {"re-transcribed, failed", SessionKind::dropped, Status::failed, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto folder = session("05.03.2024-14.30-recorded");
        flow.runTranscription(folder, test::metaFor({.name = "x", .kind = row.kind, .status = row.status}),
                              (folder / "source.m4a").string(), row.engineOverride);
        const Json call = callOf(row.kind == SessionKind::recorded ? "transcribeRecorded" : "transcribeStreaming");
        EXPECT_EQ(call.value("whilePending", false), row.whilePending) << call.dump();
        reply(call, std::nullopt);
    }
    flow.sessionFinalized(session("05.03.2024-15.30-recorded"));
    EXPECT_FALSE(callOf("transcribeRecorded").contains("whilePending"));
}

// A quit after many imports: the ends of their jobs have queued rebuilds on
// the library worker, which runs them while the flow and the index's owner
// go. The queued steps share the index, so none touches freed memory (the
// address and thread sanitizer builds run this), and the last lets it go.
TEST(TranscriptionFlowLifetime, QueuedRebuildsOutliveTheFlowAndTheIndexOwner)
{
    test::TempEnvironment env;
    const fs::path library = env.root() / "library";
    for (int i = 0; i < 200; ++i)
        test::writeSession(library, {.name = "s" + std::to_string(i), .createdAt = test::march5(9, 0)});
    ManualExecutor main;
    SerialQueue worker("test.flow.quit");
    test::FakeService service;
    ServiceClient client(service.connector());
    InMemorySettingsStore settings;
    const AppStrings strings = test::bundledAppStrings("en");
    Effects effects;
    RecordingMenu menu(effects);
    RecordingNotifier notifier(effects);
    auto index = std::make_shared<LibraryIndex>(library);
    const std::weak_ptr<LibraryIndex> watched = index;
    auto flow = std::make_unique<TranscriptionFlow>(TranscriptionFlow::Dependencies{
        main, worker, client, settings, index, menu, notifier, strings, {}, {}, {}, nullptr,
        ServiceCrashLedger(env.root() / "crashes.json")});
    for (int i = 0; i < 50; ++i)
        flow->transcriptionFinished(flow->enterTranscription(library / ("s" + std::to_string(i))), nullptr);
    const auto shown = effects.lines.size();
    flow.reset();
    index.reset();
    worker.sync([] {});
    EXPECT_TRUE(watched.expired());
    main.runUntilIdle(); // what the worker posted back finds no flow
    EXPECT_EQ(effects.lines.size(), shown);
}

TEST_F(TranscriptionFlowTest, RepliesAfterTheFlowIsGoneAreDropped)
{
    auto other = std::make_unique<TranscriptionFlow>(TranscriptionFlow::Dependencies{
        main, worker, client, settings, indexHandle, menu, notifier, strings, {}, {}, {}, nullptr, crashes});
    other->sessionFinalized(session("05.03.2024-14.30-recorded"));
    const Json call = callOf("transcribeRecorded");
    other.reset();
    const auto before = effects.lines.size();
    service.push(ServiceWire::reply(callId(call), std::nullopt));
    awaitMainTasks(1); // the reply, for a flow that is gone
    pump();
    EXPECT_EQ(effects.lines.size(), before);
}

} // namespace
