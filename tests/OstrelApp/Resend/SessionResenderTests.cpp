#include "OstrelApp/Menu/MenuFixtures.hpp"
#include "Support/HeldReads.hpp"
#include "Support/TempEnvironment.hpp"

#include "OstrelApp/SessionResender.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace ostrel;
namespace fs = std::filesystem;
using Status = SessionMeta::Transcript::Status;

namespace {

// The flow as the resender sees it: jobs are recorded and end on command.
struct FakeFlow {
    struct Job {
        fs::path folder;
        std::optional<std::string> engine;
        SessionResender::Done done;
        // Runs on `worker` once the job's end is recorded, as the flow's
        // session worker runs it.
        SessionResender::Done recorded;
        Executor* worker = nullptr;
    };
    std::vector<Job> jobs;
    std::set<fs::path> inFlight;
    // Moves at each "Cancel Transcription".
    std::uint64_t cancels = 0;
};

class SessionResenderTest : public ::testing::Test {
protected:
    SessionResenderTest()
        : library(env.root() / "library")
        , scheduler(schedulerDependencies())
        , resender(dependencies(main))
    {
        fs::create_directories(library);
    }

    // Everything reported to the log; the jobs wait in `flow`. The tests on
    // the main executor alone give it as the worker too.
    SessionResender::Dependencies dependencies(Executor& worker, SessionMetaReader readMeta = nullptr)
    {
        return SessionResender::Dependencies{
            .main = main,
            .worker = worker,
            .libraryRoot = [this] { return library; },
            .runTranscription =
                [this, worker = &worker](const fs::path& folder, const SessionMeta&, const std::string& source,
                    const std::optional<std::string>& engine, SessionResender::Done done,
                    SessionResender::Done recorded) {
                    log.push_back("send " + folder.filename().string() + " " + engine.value_or("-") + " " +
                        fs::path(source).filename().string());
                    flow.jobs.push_back({folder, engine, std::move(done), std::move(recorded), worker});
                },
            .foldersInFlight = [this] { return flow.inFlight; },
            .cancelCount = [this] { return flow.cancels; },
            .activityStatus = [this] { return status; },
            .consentRecorded = [this] { return consent; },
            .libraryMigrationInFlight = [this] { return moving; },
            .showOnboardingWelcome = [this] { log.push_back("onboarding welcome"); },
            .runAlert =
                [this](std::string_view title, std::string_view message) {
                    log.push_back("alert " + std::string(title) + " " + std::string(message));
                },
            .refreshRecent = [this] { log.push_back("recent"); },
            .waiting = &scheduler,
            .markedFailed =
                [this](const fs::path& f, const std::string& reason) {
                    log.push_back("failed " + f.filename().string() + " " + reason);
                },
            .rolledBack = [this](const fs::path& f) { log.push_back("rolled back " + f.filename().string()); },
            .readMeta = std::move(readMeta),
        };
    }

    // The sessions that wait for the service: asks are logged and answered by
    // the test; an answer hands them to the fixture's resender.
    ResendScheduler::Dependencies schedulerDependencies()
    {
        return ResendScheduler::Dependencies{
            .main = main,
            .worker = main,
            .askService =
                [this](std::function<void(bool)> answer) {
                    log.push_back("ask");
                    asks.push_back(std::move(answer));
                },
            .sendAgain = [this](std::uint64_t round,
                                std::vector<fs::path> folders) { resender.sendAgain(round, std::move(folders)); },
            .waitingChanged = [this](std::int64_t count) { waitingCounts.push_back(count); },
            .givenUp =
                [this](ResendScheduler::Cause cause, std::int64_t count) {
                    const bool stopped = cause == ResendScheduler::Cause::stopped;
                    log.push_back(std::string("given up ") + (stopped ? "stopped " : "unreachable ")
                                  + std::to_string(count));
                },
        };
    }
    // A job left the session pending: it waits for the service.
    bool resendWhenServiceAnswers(const fs::path& folder, std::optional<std::string> engine = std::nullopt,
                                  SessionResender::Done recorded = nullptr)
    {
        return scheduler.take({folder, ResendScheduler::Cause::unreachable, std::move(engine), std::move(recorded)})
               != ResendScheduler::Taken::refused;
    }

    fs::path session(const std::string& name, Status st = Status::pending, bool withSource = true)
    {
        const auto folder =
            test::writeSession(library, {.name = name, .createdAt = test::march5(14, 30), .status = st});
        if (withSource)
            std::ofstream(folder / "source.m4a") << "audio";
        return folder;
    }
    // Completes the oldest job still waiting: `done` at once, `recorded` on
    // its worker, as the flow does.
    void complete(bool success)
    {
        for (auto& job : flow.jobs)
            if (job.done || job.recorded) {
                log.push_back("reply " + job.folder.filename().string() + (success ? " ok" : " failed"));
                auto done = std::move(job.done);
                job.done = nullptr;
                if (auto recorded = std::exchange(job.recorded, nullptr))
                    job.worker->post([recorded, success] { recorded(success); });
                if (done)
                    done(success);
                return;
            }
        FAIL() << "no job waits";
    }
    bool jobsWaiting() const
    {
        return std::any_of(flow.jobs.begin(), flow.jobs.end(), [](auto& j) { return j.done || j.recorded; });
    }
    // Answers the oldest ask of the service.
    void answer(bool answered)
    {
        ASSERT_FALSE(asks.empty()) << "the service was not asked";
        auto ask = std::move(asks.front());
        asks.erase(asks.begin());
        ask(answered);
        main.runUntilIdle();
    }
    void resume()
    {
        resender.resumeInterruptedSessions([this] { log.push_back("pass over"); });
        main.runUntilIdle();
    }
    std::string bytes(const fs::path& folder)
    {
        return SessionMetaFile::readBytes(folder, SessionMetaFile::maxEditBytes).value_or("?");
    }

    test::TempEnvironment env;
    fs::path library;
    ManualExecutor main;
    FakeFlow flow;
    AppStatus status = AppStatus::idle();
    bool consent = true;
    bool moving = false;
    std::vector<std::string> log;
    std::vector<std::function<void(bool)>> asks;
    std::vector<std::int64_t> waitingCounts;
    ResendScheduler scheduler;
    SessionResender resender;
};

using Lines = std::vector<std::string>;

TEST_F(SessionResenderTest, ResumesPendingSessionsOneAfterAnotherAndMarksOneWithoutAudio)
{
    // Listing order is the file system's: find it, then check the resender
    // follows it.
    session("a");
    session("b", Status::pending, false);
    session("c");
    Lines order;
    for (const auto& e : fs::directory_iterator(library))
        order.push_back(e.path().filename().string());
    ASSERT_EQ(order.size(), 3u);
    resume();
    // Nothing beyond the first job before its reply.
    const auto first = order[0] == "b" ? order[1] : order[0];
    EXPECT_EQ(flow.jobs.size(), 1u);
    while (jobsWaiting())
        complete(true); // each next job is sent inside the previous one's
                        // completion: one batch
    main.runUntilIdle();
    Lines expected;
    for (const auto& name : order) {
        if (name == "b")
            expected.push_back("failed b source.missing");
        else {
            expected.push_back("send " + name + " - source.m4a");
            expected.push_back("reply " + name + " ok");
        }
    }
    expected.push_back("pass over");
    // The recent rows are refreshed in a task of their own.
    EXPECT_EQ(std::erase(log, "recent"), 1u);
    EXPECT_EQ(log, expected);
    EXPECT_EQ(first, flow.jobs[0].folder.filename().string());
    const auto marked = SessionMetaFile::read(library / "b");
    SessionMeta::Transcript failed;
    failed.status = Status::failed;
    failed.error = "source.missing";
    EXPECT_EQ(marked.transcript, failed);
}

TEST_F(SessionResenderTest, TheNextJobIsSentFromInsideThePreviousCompletion)
{
    session("a");
    session("c");
    resume();
    ASSERT_EQ(flow.jobs.size(), 1u);
    flow.jobs[0].done(true);
    flow.jobs[0].done = nullptr;
    // No executor turn in between: the flow has not yet processed the first end.
    EXPECT_EQ(flow.jobs.size(), 2u);
}

TEST_F(SessionResenderTest, SkipsWhatIsNotAnInterruptedSession)
{
    session("ready", Status::ready);
    session("failed", Status::failed);
    const auto big = session("big");
    auto meta = SessionMetaFile::read(big);
    meta.source.appName = std::string(1'536 * 1024, 'x'); // 1.5 MiB
    std::ofstream(big / "meta.json", std::ios::trunc) << SessionMeta::encode(meta);
    const auto busy = session("busy");
    flow.inFlight.insert(busy);
    fs::create_directories(library / "noMeta");
    std::ofstream(library / "garbage") << "x";
    fs::create_directories(library / "undecodable");
    std::ofstream(library / "undecodable" / "meta.json") << "{";
    fs::create_directory_symlink(busy, library / "link");
    resume();
    EXPECT_EQ(log, Lines{"pass over"});
    // The big one is still read by re-transcription.
    resender.reTranscribe(big, std::nullopt);
    main.runUntilIdle();
    EXPECT_EQ(log.back(), "send big - source.m4a");
}

// The service's files beside a pending meta.json are what a job cut off
// between its writes leaves (a crash, a frozen disk at the service's exit):
// they may not match meta.json, so the session is sent again, whichever of
// them is there, also beside an older transcript.md (which the service's
// transcript hides already). A transcript.md alone is the user's own text:
// sending it again would hide it behind a new transcript.md.txt.
TEST_F(SessionResenderTest, APendingSessionIsSentAgainBesideTheServicesFilesButNotBesideTheUsersOwn)
{
    const auto old = session("old");
    std::ofstream(old / "transcript.md") << "the user's text";
    const auto text = session("text");
    std::ofstream(text / "transcript.md.txt") << "text";
    const auto both = session("both");
    std::ofstream(both / "transcript.md.txt") << "text";
    std::ofstream(both / "transcript.json") << "{}";
    const auto oldAndNew = session("oldAndNew");
    std::ofstream(oldAndNew / "transcript.md") << "the user's text";
    std::ofstream(oldAndNew / "transcript.md.txt") << "text";
    std::ofstream(oldAndNew / "transcript.json") << "{}";
    // A transcript.json without transcript.md.txt does not make the user's
    // transcript.md one to hide: the service writes transcript.md.txt first.
    const auto oldAndJson = session("oldAndJson");
    std::ofstream(oldAndJson / "transcript.md") << "the user's text";
    std::ofstream(oldAndJson / "transcript.json") << "{}";
    const auto oldAndJsonMeta = bytes(oldAndJson);
    const auto bare = session("jsonOnly", Status::pending, false);
    std::ofstream(bare / "transcript.json") << "{}";
    const auto oldBare = session("oldWithoutAudio", Status::pending, false);
    std::ofstream(oldBare / "transcript.md") << "the user's text";
    const auto oldMeta = bytes(old);
    resume();
    while (jobsWaiting()) {
        complete(true);
        main.runUntilIdle(); // the search for the session after the next one
    }
    std::erase(log, "recent");
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (Lines{"failed jsonOnly source.missing", "pass over", "reply both ok", "reply oldAndNew ok",
                       "reply text ok", "send both - source.m4a", "send oldAndNew - source.m4a",
                       "send text - source.m4a"}));
    EXPECT_EQ(bytes(old), oldMeta);
    EXPECT_EQ(SessionMetaFile::read(oldBare).transcript.status, Status::pending) << "not marked either";
    EXPECT_EQ(bytes(oldAndJson), oldAndJsonMeta);
}

TEST(SessionResenderRules, ACandidateIsAPendingFolderNoJobHoldsBesideNoTranscriptOfTheUsersAlone)
{
    using Facts = SessionResender::CandidateFacts;
    struct Case {
        Facts facts;
        bool candidate;
    };
    // isDirectory, status, the service's transcript.md.txt, transcript.md, in flight.
    const Case cases[] = {
        {{true, Status::pending, false, false, false}, true}, // never transcribed
        {{true, Status::pending, true, false, false}, true},  // the transcript of a cut-off job
        {{true, Status::pending, false, true, false}, false}, // the user's transcript.md without the service's
        {{true, Status::pending, true, true, false}, true},   // a cut-off job beside transcript.md
        {{true, Status::pending, true, false, true}, false},  // sent in this run already
        {{true, Status::pending, false, false, true}, false},
        {{true, Status::pending, true, true, true}, false},
        {{true, Status::ready, true, false, false}, false},
        {{true, Status::ready, false, false, false}, false},
        {{true, Status::failed, false, false, false}, false},
        {{true, std::nullopt, false, false, false}, false}, // no readable meta.json
        {{false, Status::pending, false, false, false}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionResender::isCandidate(c.facts), c.candidate)
            << c.facts.isDirectory << " " << (c.facts.status ? int(*c.facts.status) : -1) << " "
            << c.facts.hasServiceTranscript << " " << c.facts.hasLegacyTranscript << " " << c.facts.inFlight;
}

TEST(SessionResenderRules, ARollBackNeedsAFailureATranscriptBeforeAndNowAndNoSessionToSendAgain)
{
    struct Case {
        bool success, before, now;
        std::optional<Status> status;
        bool serviceFiles;
        bool rollBack;
        std::optional<std::string> error = std::nullopt;
    };
    const Case cases[] = {
        {false, true, true, Status::failed, true, true},
        {false, true, true, Status::ready, true, true},  // cut off before its writes: the old files stand
        {false, true, true, std::nullopt, true, true},   // meta.json too big to look at: as before
        {false, true, true, Status::pending, true, false}, // cut off while it replaced the transcripts
        // Pending beside the user's transcript.md alone: resumption leaves it,
        // so the record kept goes back.
        {false, true, true, Status::pending, false, true},
        {false, true, true, Status::failed, false, true},
        {true, true, true, Status::ready, true, false},
        {false, false, true, Status::failed, true, false},
        {false, true, false, Status::failed, false, false},
        {false, true, true, Status::failed, true, true, "transcription.cancelled"},
        {false, true, true, Status::failed, true, true, "engine.unsupported"},
        // The crash verdict failed a session cut off in its writes (pending
        // until then): the files may be new, so the old record stays away.
        {false, true, true, Status::failed, true, false, "service.crashed"},
    };
    for (const auto& c : cases) {
        std::optional<SessionMeta::Transcript> now;
        if (c.status) {
            now.emplace();
            now->status = *c.status;
            now->error = c.error;
        }
        EXPECT_EQ(SessionResender::shouldRollBack(c.success, c.before, c.now, now, c.serviceFiles), c.rollBack)
            << c.success << c.before << c.now << (c.status ? int(*c.status) : -1) << c.serviceFiles
            << c.error.value_or("-");
    }
}

// A re-transcription of a session whose transcript is the user's own
// transcript.md, cut off after the service marked it pending and before it
// wrote transcript.md.txt (nothing yet, or transcript.json alone): resumption
// will not send it (it would hide that text), so the record kept goes back
// instead of leaving it pending for ever.
TEST_F(SessionResenderTest, AReTranscriptionCutOffBesideTheUsersTranscriptIsRolledBack)
{
    for (const bool jsonWritten : {false, true}) {
        SCOPED_TRACE(jsonWritten ? "transcript.json written" : "nothing written");
        const auto folder = session(jsonWritten ? "json" : "none", Status::ready);
        std::ofstream(folder / "transcript.md") << "the user's text";
        const auto before = bytes(folder);
        resender.reTranscribe(folder, std::nullopt);
        main.runUntilIdle();
        SessionMetaFile::update(folder, [](SessionMeta& m) { m.transcript.status = Status::pending; });
        if (jsonWritten)
            std::ofstream(folder / "transcript.json") << "{}";
        log.clear();
        complete(false);
        main.runUntilIdle();
        const std::string name = folder.filename().string();
        EXPECT_EQ(log, (Lines{"reply " + name + " failed", "rolled back " + name, "recent"}));
        EXPECT_EQ(bytes(folder), before);
    }
}

// A re-transcription of a ready session that the service's end cut off
// while it replaced the transcripts leaves it pending: no roll-back, so the
// next launch sends it again instead of showing the old record beside new files.
TEST_F(SessionResenderTest, AReTranscriptionCutOffInItsWritesIsNotRolledBack)
{
    const auto folder = session("a", Status::ready);
    std::ofstream(folder / "transcript.md.txt") << "old text";
    resender.reTranscribe(folder, std::nullopt);
    main.runUntilIdle();
    SessionMetaFile::update(folder, [](SessionMeta& m) { m.transcript.status = Status::pending; });
    std::ofstream(folder / "transcript.md.txt", std::ios::trunc) << "new text";
    log.clear();
    complete(false);
    main.runUntilIdle();
    EXPECT_EQ(log, Lines{"reply a failed"});
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::pending);
}

// "Cancel Transcription" during the pass cancels the batch its jobs make:
// the session at work ends (the service records the cancel) and the pass
// sends nothing more, whether the next session was found before or after
// the cancelled job's reply. The rest stay pending for the next launch.
// "Cancel Transcription" during the launch's pass: nothing more is sent,
// and the sessions it had not sent are recorded cancelled (as the service
// records a cancel), so the next launch does not send what the user
// cancelled; the one at work is the flow's to record. The coordinator's
// cancel settles them at once, while the job at work still waits for its
// link; a cancel seen only through the count settles them at the pass's next
// step. The next session found before or after the cancel alike.
TEST_F(SessionResenderTest, ACancelDuringThePassSendsNothingMoreAndRecordsTheRestCancelled)
{
    for (const bool searchLandsFirst : {true, false}) {
        for (const bool told : {true, false}) {
            SCOPED_TRACE(std::string(searchLandsFirst ? "the next session found before the cancel" : "found after it")
                         + (told ? ", the resender told" : ", the count moved"));
            log.clear();
            flow.jobs.clear();
            fs::remove_all(library);
            fs::create_directories(library);
            for (const char* name : {"a", "b", "c", "d"})
                session(name);
            ManualExecutor walker;
            SessionResender pass{dependencies(walker)};
            pass.resumeInterruptedSessions([this] { log.push_back("pass over"); });
            main.runUntilIdle();
            while (flow.jobs.empty()) {
                ASSERT_GT(walker.runUntilIdle(), 0) << "nothing was sent";
                main.runUntilIdle();
            }
            ASSERT_EQ(flow.jobs.size(), 1u); // the search for the next one waits on the walker
            const fs::path atWork = flow.jobs[0].folder;
            flow.inFlight.insert(atWork);
            if (searchLandsFirst) {
                walker.runUntilIdle();
                main.runUntilIdle();
            }
            ++flow.cancels;
            if (told)
                pass.cancel();
            else
                complete(false);
            while (main.runUntilIdle() + walker.runUntilIdle() > 0) {
            }
            EXPECT_EQ(flow.jobs.size(), 1u) << "a session was sent after the cancel";
            EXPECT_EQ(log.back(), "pass over");
            EXPECT_FALSE(pass.resumptionRunning());
            for (const char* name : {"a", "b", "c", "d"}) {
                const auto meta = SessionMetaFile::read(library / name);
                if (library / name == atWork) {
                    EXPECT_EQ(meta.transcript.status, Status::pending) << name;
                    continue;
                }
                EXPECT_EQ(meta.transcript.status, Status::failed) << name;
                EXPECT_EQ(meta.transcript.error, std::optional<std::string>("transcription.cancelled")) << name;
            }
            if (told)
                complete(false); // the job at work ends later: nothing follows
            while (main.runUntilIdle() + walker.runUntilIdle() > 0) {
            }
            EXPECT_EQ(flow.jobs.size(), 1u);
            flow.inFlight.clear();
        }
    }
}

// A cancel before the pass began (of an earlier batch) stops nothing.
TEST_F(SessionResenderTest, ACancelBeforeThePassLeavesItWhole)
{
    session("a");
    session("c");
    ++flow.cancels;
    resume();
    complete(true);
    main.runUntilIdle();
    complete(true);
    main.runUntilIdle();
    EXPECT_EQ(flow.jobs.size(), 2u);
    EXPECT_EQ(log.back(), "pass over");
}

TEST_F(SessionResenderTest, AMissingRootIsAnEmptyPass)
{
    library = env.root() / "absent";
    resume();
    EXPECT_EQ(log, Lines{"pass over"});
}

TEST_F(SessionResenderTest, AResumptionWaitsForARunningMove)
{
    session("a");
    moving = true;
    resume();
    main.advanceSeconds(5);
    EXPECT_TRUE(flow.jobs.empty());
    EXPECT_TRUE(resender.resumptionRunning());
    // The root the move left behind is the one walked.
    library = env.root() / "moved";
    fs::create_directories(library);
    session("m");
    moving = false;
    main.advanceSeconds(SessionResender::movePollSeconds);
    EXPECT_EQ(log, Lines{"send m - source.m4a"});
}

TEST_F(SessionResenderTest, MarkFailedKeepsOnlyStatusAndReasonAndLeavesTheRestOfTheDocument)
{
    const auto folder = session("a", Status::ready);
    auto meta = SessionMetaFile::read(folder);
    meta.transcript.sttEngine = "whisper";
    meta.transcript.speakersCount = 3;
    meta.transcript.completedAt = test::march5(15, 0);
    meta.viewed = true;
    SessionMetaFile::write(folder, meta);
    resender.markTranscriptFailed(folder, "source.missing");
    EXPECT_TRUE(log.empty()); // written on the worker
    main.runUntilIdle();
    EXPECT_EQ(log, (Lines{"failed a source.missing", "recent"}));
    auto expected = meta;
    expected.transcript = {};
    expected.transcript.status = Status::failed;
    expected.transcript.error = "source.missing";
    EXPECT_EQ(SessionMetaFile::read(folder), expected);

    // Unreadable: nothing written, nothing refreshed.
    log.clear();
    fs::create_directories(library / "empty");
    resender.markTranscriptFailed(library / "empty", "source.missing");
    main.runUntilIdle();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(fs::exists(library / "empty" / "meta.json"));
}

TEST_F(SessionResenderTest, ReTranscribeRefusesWhileBusyAndAcceptsIdleAndError)
{
    const auto folder = session("a", Status::ready);
    const std::vector<std::pair<AppStatus, bool>> cases = {
        {AppStatus::idle(), true},
        {AppStatus::error("boom"), true},
        {AppStatus::recording({}, "call"), false},
        {AppStatus::preRoll(), false},
        {AppStatus::windDown(), false},
        {AppStatus::transcribing(0, 1, "a", 0), false},
        {AppStatus::queued(1), false},
        {AppStatus::waitingForMemory(), false},
        {AppStatus::waitingForService(1), false}, // a session waiting could be sent twice
    };
    for (const auto& [given, accepted] : cases) {
        log.clear();
        status = given;
        resender.reTranscribe(folder, std::nullopt);
        main.runUntilIdle();
        const Lines expected =
            accepted ? Lines{"send a - source.m4a"} : Lines{"alert alert.reTranscribe.title alert.reTranscribe.busy"};
        EXPECT_EQ(log, expected) << given.spec({});
    }
    log.clear();
    status = AppStatus::idle();
    moving = true;
    resender.reTranscribe(folder, std::nullopt);
    main.runUntilIdle();
    EXPECT_EQ(log, Lines{"alert alert.reTranscribe.title alert.reTranscribe.busy"});
}

TEST_F(SessionResenderTest, ReTranscribeWithoutConsentOpensOnboarding)
{
    consent = false;
    resender.reTranscribe(session("a"), "whisper");
    main.runUntilIdle();
    EXPECT_EQ(log, Lines{"onboarding welcome"});
}

TEST_F(SessionResenderTest, ReTranscribeProblemsAreShownAsAlerts)
{
    fs::create_directories(library / "noMeta");
    resender.reTranscribe(library / "noMeta", std::nullopt);
    const auto noSource = session("noSource", Status::ready, false);
    resender.reTranscribe(noSource, std::nullopt);
    EXPECT_TRUE(log.empty()); // the work is a task of its own
    main.runUntilIdle();
    EXPECT_EQ(log,
        (Lines{"alert alert.reTranscribe.title alert.reTranscribe.noMeta",
            "alert alert.reTranscribe.title alert.reTranscribe.noSource"}));
}

TEST_F(SessionResenderTest, TheOverrideIsSentAsGivenAndMetaIsUntouchedBeforeSending)
{
    const auto folder = session("a", Status::ready);
    const auto before = bytes(folder);
    resender.reTranscribe(folder, "en");
    main.runUntilIdle();
    ASSERT_EQ(flow.jobs.size(), 1u);
    EXPECT_EQ(flow.jobs[0].engine, "en");
    EXPECT_EQ(bytes(folder), before);
}

// What the failed job leaves behind, as the service records it.
void serviceRecordsFailure(const fs::path& folder)
{
    SessionMetaFile::update(folder, [](SessionMeta& m) {
        m.transcript = {};
        m.transcript.status = Status::failed;
        m.transcript.error = "engine.unsupported";
    });
}

TEST_F(SessionResenderTest, AFailedJobRestoresAnEarlierTranscriptSectionExactly)
{
    const auto folder = session("a", Status::ready);
    auto meta = SessionMetaFile::read(folder);
    meta.transcript.sttEngine = "gigaam";
    meta.transcript.sttModel = "v3";
    meta.transcript.speakersCount = 2;
    meta.transcript.completedAt = test::march5(15, 0);
    SessionMetaFile::write(folder, meta);
    std::ofstream(folder / "transcript.md.txt") << "text";
    const auto before = bytes(folder);
    resender.reTranscribe(folder, "whisper", [this] { log.push_back("over"); });
    main.runUntilIdle();
    serviceRecordsFailure(folder);
    complete(false);
    main.runUntilIdle(); // the roll-back is written on the worker
    EXPECT_EQ(bytes(folder), before);
    EXPECT_EQ(log, (Lines{"send a whisper source.m4a", "reply a failed", "rolled back a", "recent", "over"}));
}

// A session handed to the scheduler with the job's engine and what its
// caller is owed (the flow itself hands a re-transcription's roll-back to no
// wait, but the scheduler carries any owed write): sent again once the
// service answers, it keeps the engine, and when that job fails the earlier
// transcript's record comes back. Until then the request holds the library
// (busy).
TEST_F(SessionResenderTest, AReTranscriptionSentAgainKeepsItsEngineAndItsRollBack)
{
    const auto folder = session("a", Status::ready);
    std::ofstream(folder / "transcript.md.txt") << "old text";
    const auto before = bytes(folder);
    resender.reTranscribe(folder, "gigaam", [this] { log.push_back("over"); });
    main.runUntilIdle();
    ASSERT_EQ(flow.jobs.size(), 1u);
    SessionMetaFile::update(folder, [](SessionMeta& m) { m.transcript.status = Status::pending; });
    std::ofstream(folder / "transcript.md.txt", std::ios::trunc) << "new text";
    auto& cut = flow.jobs[0];
    const auto taken =
        scheduler.take({folder, ResendScheduler::Cause::stopped, cut.engine, std::exchange(cut.recorded, nullptr)});
    ASSERT_EQ(taken, ResendScheduler::Taken::beginsWait);
    cut.done = nullptr;
    main.runUntilIdle();
    EXPECT_TRUE(resender.busy()) << "the request is not over while its session waits";

    main.advanceSeconds(ResendScheduler::askDelaysSeconds[0]);
    answer(true);
    ASSERT_EQ(flow.jobs.size(), 2u);
    EXPECT_EQ(flow.jobs[1].engine, std::optional<std::string>("gigaam"));
    serviceRecordsFailure(folder);
    complete(false);
    main.runUntilIdle();
    EXPECT_EQ(bytes(folder), before);
    EXPECT_EQ(log, (Lines{"send a gigaam source.m4a", "ask", "send a gigaam source.m4a", "reply a failed",
                          "rolled back a", "recent", "over"}));
    EXPECT_FALSE(resender.busy());
    EXPECT_EQ(scheduler.waiting(), 0);
}

TEST_F(SessionResenderTest, NoRollBackWithoutAnEarlierTranscriptOrWhenItWasDeletedOrOnSuccess)
{
    struct Case {
        const char* name;
        bool transcriptBefore;
        bool deletedMeanwhile;
        bool success;
    };
    for (const auto& c :
        {Case{"none", false, false, false}, Case{"deleted", true, true, false}, Case{"success", true, false, true}}) {
        const auto folder = session(c.name, Status::ready);
        if (c.transcriptBefore)
            std::ofstream(folder / "transcript.md") << "text";
        resender.reTranscribe(folder, std::nullopt);
        main.runUntilIdle();
        if (c.deletedMeanwhile)
            fs::remove(folder / "transcript.md");
        serviceRecordsFailure(folder);
        const auto left = bytes(folder);
        log.clear();
        complete(c.success);
        main.runUntilIdle();
        EXPECT_EQ(bytes(folder), left) << c.name;
        EXPECT_EQ(log.size(), 1u) << c.name;
    }
}

TEST_F(SessionResenderTest, NothingRunsOnceTheResenderIsGone)
{
    session("a");
    std::optional<SessionResender> gone;
    gone.emplace(SessionResender::Dependencies{
        .main = main,
        .worker = main,
        .libraryRoot = [this] { return library; },
        .runTranscription = [this](auto&&...) { log.push_back("send"); },
    });
    gone->resumeInterruptedSessions();
    gone.reset();
    main.runUntilIdle();
    EXPECT_TRUE(log.empty());
}

// A failed re-transcription's roll-back after another job (a second
// re-transcription, from the command line) finished the session meanwhile:
// the newer transcript stays; a failure's record is still rolled back.
TEST_F(SessionResenderTest, ARollBackNeverUndoesANewerTranscript)
{
    struct Row {
        const char* name;
        bool newerFinished;
    };
    for (const Row& row : {Row{"newer", true}, Row{"failed", false}}) {
        SCOPED_TRACE(row.name);
        const auto folder = session(row.name, Status::ready);
        std::ofstream(folder / "transcript.md.txt") << "old text";
        const auto before = bytes(folder);
        resender.reTranscribe(folder, std::nullopt);
        main.runUntilIdle();
        ASSERT_FALSE(flow.jobs.empty());
        serviceRecordsFailure(folder);
        if (row.newerFinished) {
            SessionMetaFile::update(folder, [](SessionMeta& m) {
                m.transcript = {};
                m.transcript.status = Status::ready;
                m.transcript.sttEngine = "whisper";
                m.transcript.completedAt = test::march5(16, 0);
            });
            std::ofstream(folder / "transcript.md.txt", std::ios::trunc) << "newer text";
        }
        const auto left = bytes(folder);
        log.clear();
        complete(false);
        main.runUntilIdle();
        if (row.newerFinished) {
            EXPECT_EQ(bytes(folder), left);
            EXPECT_EQ(log, Lines{"reply newer failed"});
        } else {
            EXPECT_EQ(bytes(folder), before);
            EXPECT_EQ(log, (Lines{"reply failed failed", "rolled back failed", "recent"}));
        }
    }
}

// A quit right after "Cancel Transcription" of a re-transcription: the
// service recorded the cancel over a good transcript's record; the record
// kept goes back once the job's end is recorded, though the resender is gone
// by then (only its report is dropped).
TEST_F(SessionResenderTest, ARollBackIsWrittenAlsoOnceTheResenderIsGone)
{
    const auto folder = session("a", Status::ready);
    std::ofstream(folder / "transcript.md.txt") << "text";
    const auto before = bytes(folder);
    std::optional<SessionResender> quitting;
    quitting.emplace(dependencies(main));
    quitting->reTranscribe(folder, std::nullopt, [this] { log.push_back("over"); });
    main.runUntilIdle();
    ASSERT_EQ(flow.jobs.size(), 1u);
    SessionMetaFile::update(folder, [](SessionMeta& m) {
        m.transcript = {};
        m.transcript.status = Status::failed;
        m.transcript.error = "transcription.cancelled";
    });
    quitting.reset();
    log.clear();
    complete(false);
    main.runUntilIdle();
    EXPECT_EQ(bytes(folder), before);
    EXPECT_EQ(log, Lines{"reply a failed"});
}

// Sessions a job left pending (the service could not be reached, or lost
// them) wait until the service answers an ask; then one pass sends them in
// the order they came, one after another. No ask comes before its delay.
TEST_F(SessionResenderTest, SessionsLeftPendingAreSentAgainInTheirOrderOnceTheServiceAnswers)
{
    const auto c = session("c");
    const auto a = session("a");
    const auto b = session("b");
    for (const auto& folder : {c, a, b})
        EXPECT_TRUE(resendWhenServiceAnswers(folder));
    EXPECT_TRUE((scheduler.waiting() > 0));
    const auto& delays = ResendScheduler::askDelaysSeconds;
    main.advanceSeconds(delays[0] / 2);
    EXPECT_TRUE(log.empty());
    main.advanceSeconds(delays[0] / 2);
    EXPECT_EQ(log, Lines{"ask"});
    answer(false);
    main.advanceSeconds(delays[1] / 2);
    EXPECT_EQ(log, Lines{"ask"}) << "asked again before the next delay";
    main.advanceSeconds(delays[1] / 2);
    answer(true);
    while (jobsWaiting()) {
        complete(true);
        main.runUntilIdle();
    }
    EXPECT_EQ(log, (Lines{"ask", "ask", "send c - source.m4a", "reply c ok", "send a - source.m4a", "reply a ok",
                       "send b - source.m4a", "reply b ok"}));
    EXPECT_FALSE((scheduler.waiting() > 0));
    EXPECT_FALSE(resender.busy());
    main.advanceSeconds(3600);
    EXPECT_TRUE(asks.empty()) << "asked with nothing waiting";
}

// A session is taken resendsPerRun times in one run at most; it then waits
// for the next launch. Another session has its own count.
TEST_F(SessionResenderTest, ASessionIsSentAgainABoundedNumberOfTimesInARun)
{
    const auto a = session("a");
    for (int round = 0; round < ResendScheduler::resendsPerRun; ++round) {
        ASSERT_TRUE(resendWhenServiceAnswers(a)) << round;
        main.advanceSeconds(ResendScheduler::askDelaysSeconds[0]);
        answer(true);
        complete(false); // lost once more
        main.runUntilIdle();
    }
    EXPECT_FALSE(resendWhenServiceAnswers(a));
    EXPECT_FALSE((scheduler.waiting() > 0));
    main.advanceSeconds(3600);
    EXPECT_TRUE(asks.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), "send a - source.m4a"), ResendScheduler::resendsPerRun);
    EXPECT_TRUE(resendWhenServiceAnswers(session("b")));
}

// Never twice at once: a session taken twice while it waits is sent once;
// one that a job holds when its turn comes, or that is no longer pending
// (transcribed meanwhile), is not sent.
TEST_F(SessionResenderTest, AWaitingSessionIsNeverSentTwiceNorWhileAJobHoldsIt)
{
    const auto twice = session("twice");
    const auto held = session("held");
    const auto ready = session("ready");
    for (const auto& folder : {twice, held, twice, ready})
        EXPECT_TRUE(resendWhenServiceAnswers(folder));
    flow.inFlight.insert(held);
    SessionMetaFile::update(ready, [](SessionMeta& m) { m.transcript.status = Status::ready; });
    main.advanceSeconds(ResendScheduler::askDelaysSeconds[0]);
    answer(true);
    while (jobsWaiting()) {
        complete(true);
        main.runUntilIdle();
    }
    EXPECT_EQ(log, (Lines{"ask", "send twice - source.m4a", "reply twice ok"}));
}

// The user's cancel is never undone: sessions waiting when it comes are
// dropped (and recorded cancelled, so the next launch leaves them too),
// whether the service has not answered yet or their pass waits behind the
// launch's resumption.
TEST_F(SessionResenderTest, ACancelDropsTheSessionsWaitingToBeSentAgain)
{
    const auto cancel = [&] { // as the coordinator's "Cancel Transcription" does
        scheduler.cancel();
        ++flow.cancels;
        main.runUntilIdle();
    };
    const fs::path elsewhere = env.root() / "elsewhere"; // no pass over the library meets it
    const auto waiting = test::writeSession(elsewhere, {.name = "waiting"});
    std::ofstream(waiting / "source.m4a") << "audio";
    ASSERT_TRUE(resendWhenServiceAnswers(waiting));
    cancel();
    main.advanceSeconds(3600);
    EXPECT_TRUE(log.empty()) << "asked for a cancelled session";
    EXPECT_FALSE((scheduler.waiting() > 0));
    EXPECT_EQ(SessionMetaFile::read(waiting).transcript.error, std::optional<std::string>("transcription.cancelled"));

    SessionMetaFile::update(waiting, [](SessionMeta& m) { m.transcript = {}; }); // pending again
    session("pending");
    resume();
    ASSERT_EQ(log, Lines{"send pending - source.m4a"});
    ASSERT_TRUE(resendWhenServiceAnswers(waiting));
    main.advanceSeconds(ResendScheduler::askDelaysSeconds[0]);
    answer(true); // its pass waits for the resumption's
    cancel();
    complete(false);
    main.advanceSeconds(3600);
    EXPECT_EQ(log, (Lines{"send pending - source.m4a", "ask", "reply pending failed", "pass over"}));
    EXPECT_FALSE(resender.busy());
    EXPECT_EQ(SessionMetaFile::read(waiting).transcript.status, Status::failed);
}

// A resend's pass waits for the resumption pass that runs, then sends.
TEST_F(SessionResenderTest, AResendWaitsForTheRunningResumption)
{
    const auto waiting = test::writeSession(env.root() / "elsewhere", {.name = "waiting"});
    std::ofstream(waiting / "source.m4a") << "audio";
    session("pending");
    resume();
    ASSERT_TRUE(resendWhenServiceAnswers(waiting));
    main.advanceSeconds(ResendScheduler::askDelaysSeconds[0]);
    answer(true);
    EXPECT_EQ(log, (Lines{"send pending - source.m4a", "ask"}));
    EXPECT_TRUE(resender.resumptionRunning());
    complete(true);
    main.runUntilIdle();
    EXPECT_EQ(log, (Lines{"send pending - source.m4a", "ask", "reply pending ok", "pass over",
                       "send waiting - source.m4a"}));
}

// Asks the service never answers (each in time or not at all) end after the
// last delay: the sessions stay pending for the next launch, told once.
TEST_F(SessionResenderTest, AServiceThatNeverAnswersLeavesTheSessionsForTheNextLaunch)
{
    const auto a = session("a");
    ASSERT_TRUE(resendWhenServiceAnswers(a));
    for (std::size_t i = 0; i < ResendScheduler::askDelaysSeconds.size(); ++i) {
        main.advanceSeconds(ResendScheduler::askDelaysSeconds[i]);
        ASSERT_EQ(asks.size(), 1u) << i;
        if (i % 2 == 0)
            answer(false);
        else
            main.advanceSeconds(ResendScheduler::askLimitSeconds); // no answer in time
        asks.clear();
    }
    EXPECT_EQ(log.back(), "given up unreachable 1");
    EXPECT_EQ(std::count(log.begin(), log.end(), "ask"), std::ptrdiff_t(ResendScheduler::askDelaysSeconds.size()));
    EXPECT_FALSE((scheduler.waiting() > 0));
    main.advanceSeconds(3600);
    EXPECT_TRUE(flow.jobs.empty());
    EXPECT_EQ(SessionMetaFile::read(a).transcript.status, Status::pending);
}

TEST_F(SessionResenderTest, NothingIsSentAgainWithoutAWayToAskTheService)
{
    auto deps = schedulerDependencies();
    deps.askService = nullptr;
    ResendScheduler unasked{std::move(deps)};
    EXPECT_EQ(unasked.take({session("a"), ResendScheduler::Cause::unreachable, std::nullopt, nullptr}),
              ResendScheduler::Taken::refused);
    EXPECT_EQ(unasked.waiting(), 0);
}

// A slow library: each read waits on a worker thread until the test lets it
// through, while the main queue keeps running tasks; what the reads find
// arrives once they go on.
class SlowLibrary : public SessionResenderTest {
protected:
    // Runs both queues until neither has work left.
    void settle()
    {
        for (;;) {
            worker.sync([] {});
            if (main.runUntilIdle() == 0)
                return;
        }
    }
    // Holds the first read, shows the main queue answering meanwhile, then
    // lets every read go and settles.
    void holdFirstReadThenRelease()
    {
        main.runUntilIdle();
        ASSERT_EQ(disk.readsOnMain(), 0) << "a session was read on the main thread";
        disk.awaitHeld();
        bool answered = false;
        main.post([&] { answered = true; });
        main.runUntilIdle();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(flow.jobs.empty());
        disk.open();
        settle();
    }

    test::HeldReads disk{main};
    SerialQueue worker{"test.resend"};
    test::HeldReads::OpenAtExit letGo{disk};
    SessionResender slow{dependencies(worker, disk.metaReader())};
};

TEST_F(SlowLibrary, TheWalkWaitsForTheDiskOnTheWorkerNotOnTheMainThread)
{
    session("ready", Status::ready);
    session("pending");
    slow.resumeInterruptedSessions([this] { log.push_back("pass over"); });
    ASSERT_NO_FATAL_FAILURE(holdFirstReadThenRelease());
    EXPECT_EQ(log, Lines{"send pending - source.m4a"});
    complete(true);
    settle();
    EXPECT_EQ(log, (Lines{"send pending - source.m4a", "reply pending ok", "pass over"}));
    EXPECT_EQ(disk.readsOnMain(), 0);
}

TEST_F(SlowLibrary, AReTranscriptionReadsAndRollsBackOnTheWorker)
{
    const auto folder = session("a", Status::ready);
    std::ofstream(folder / "transcript.md") << "text";
    const auto before = bytes(folder);
    slow.reTranscribe(folder, std::nullopt, [this] { log.push_back("over"); });
    ASSERT_NO_FATAL_FAILURE(holdFirstReadThenRelease());
    EXPECT_EQ(log, Lines{"send a - source.m4a"});
    serviceRecordsFailure(folder);
    complete(false);
    settle();
    EXPECT_EQ(log, (Lines{"send a - source.m4a", "reply a failed", "rolled back a", "recent", "over"}));
    EXPECT_EQ(bytes(folder), before);
    EXPECT_EQ(disk.readsOnMain(), 0);
}

// The next session is found while the job before it runs, so it is sent from
// inside that job's completion even when the disk is slow.
TEST_F(SlowLibrary, ThePassStaysOneBatchWithTheSearchOnTheWorker)
{
    session("a");
    session("c");
    slow.resumeInterruptedSessions();
    ASSERT_NO_FATAL_FAILURE(holdFirstReadThenRelease());
    ASSERT_EQ(flow.jobs.size(), 1u);
    flow.jobs[0].done(true);
    flow.jobs[0].done = nullptr;
    EXPECT_EQ(flow.jobs.size(), 2u);
}

} // namespace
