/*
 * Tests ModelHolder, which makes transcription and diarization engines through the factories in
 * its Config, holds each job back until the memory probe reports enough room, and schedules an
 * idle unload on the executor it is given. Rig supplies fake engines, recorded in vectors under a
 * mutex, and a probe reading an atomic byte count. Its sleep hook runs at each poll of a memory
 * wait, so a test can look at state mid-wait or end the wait. Time is driven by hand through
 * ManualExecutor, or real threads run on a SerialQueue. Assertions count creation log lines,
 * engine loads and unloads, pending executor tasks and the status each job writes to its session's
 * meta.json; tests call waitForIdleUnload after the unload task fires and before checking unload
 * results.
 */
#include "OstrelService/Holder/ModelHolder.hpp"

#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Engines/Fake/FakeDiarizationEngine.hpp"
#include "OstrelService/Engines/Fake/FakeTranscriptionEngine.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;
using ostrel::test::LogCapture;
using ostrel::test::pendingMeta;
using ostrel::test::TempDir;
using Status = SessionMeta::Transcript::Status;

namespace {

// 64 << 30 bytes is 64 GiB, the probe's default, so memory never holds a job back unless a test
// lowers it.
constexpr uint64_t kPlenty = 64ull << 30;

// Fake engines made by the holder's factories, with the memory the probe reports.
struct Rig {
    TempDir dir;
    LogCapture log;
    std::mutex lock;
    std::vector<std::shared_ptr<FakeTranscriptionEngine>> engines;
    std::vector<std::shared_ptr<FakeDiarizationEngine>> diarizers;
    // Tests drop this below the policy's minimum to force a memory wait and raise it again from
    // onSleep to end that wait.
    std::atomic<uint64_t> available{kPlenty};
    std::function<void()> onSleep; // called at each poll of a memory wait
    FakeTranscriptionScript script;
    std::chrono::milliseconds creationTime{0}; // widens the window in which two jobs race to create
    bool siblings = false;                     // engines come with a sibling (kept in `engines` after them)

    ModelHolder::Config config(int64_t idleSeconds)
    {
        ModelHolder::Config c;
        // The factory sleeps for creationTime before taking the lock, so racing creations overlap;
        // the lock is needed because jobs on several threads can call the factory at once.
        c.makeTranscription = [this](EngineKind) {
            std::this_thread::sleep_for(creationTime);
            auto e = std::make_shared<FakeTranscriptionEngine>(script);
            std::lock_guard guard(lock);
            engines.push_back(e);
            // The sibling is pushed right after its engine, so with siblings on, engines[0] is the
            // engine and engines[1] its sibling.
            if (siblings) {
                engines.push_back(std::make_shared<FakeTranscriptionEngine>(script));
                e->setSibling(engines.back());
            }
            return e;
        };
        c.makeDiarization = [this] {
            std::this_thread::sleep_for(creationTime);
            auto d = std::make_shared<FakeDiarizationEngine>();
            std::lock_guard guard(lock);
            diarizers.push_back(d);
            return d;
        };
        // Both loaders ignore the path and return one second at 16 kHz; the mic tone at 0.1 is
        // quieter than the system tone at 0.3, so the two channels stay apart.
        c.loadStereo = [](const std::filesystem::path&) {
            return StereoChannels{test::sine(16000, 16000, 300, 0.1f), test::sine(16000, 16000, 500, 0.3f)};
        };
        c.loadMono = [](const std::filesystem::path&) { return test::sine(16000, 16000); };
        c.idleUnloadSeconds = idleSeconds;
        return c;
    }

    // The sleeper calls onSleep before each 1 ms sleep and sleeps cancellably on the job's stop
    // token, so a cancel ends a memory wait at once.
    MemoryGate gate()
    {
        return MemoryGate(
            MemoryGatePolicy::standard(),
            [this] {
                MemorySnapshot s;
                s.availableBytes = available.load();
                return s;
            },
            [this](std::chrono::milliseconds, std::stop_token stop) {
                if (onSleep)
                    onSleep();
                MemoryGate::sleepCancellably(1ms, stop);
            });
    }

    // Each session starts with a pending meta.json, which the holder's job later overwrites with
    // its own record.
    std::filesystem::path session(const std::string& name)
    {
        const auto folder = dir / name;
        std::filesystem::create_directories(folder);
        SessionMetaFile::write(folder, pendingMeta());
        return folder;
    }

    // Counts exact matches only, so it tells how many times the holder logged a creation for one
    // kind.
    int creations(const std::string& line) const
    {
        int n = 0;
        for (const auto& l : log.lines())
            n += l == line;
        return n;
    }
};

} // namespace

// A job arriving within the idle period reuses the loaded engine and pushes its unload back to its
// own idle period.
TEST(ModelHolder, JobsWithinTheIdlePeriodShareTheEngine)
{
    Rig rig;
    ManualExecutor executor;
    ModelHolder holder(rig.config(60), rig.gate(), executor);
    holder.transcribeRecorded(rig.session("a"), "en", EngineKind::whisper, true, {}, {});
    // At 30 s, under the 60 s idle period, the first job's unload has not fired.
    executor.advanceSeconds(30);
    holder.transcribeRecorded(rig.session("b"), "en", EngineKind::whisper, false, {}, {});
    EXPECT_EQ(rig.creations("holder: creating whisper engine"), 1);
    // The diarizer is created once, although the second job does not diarize.
    EXPECT_EQ(rig.creations("holder: creating diarization engine"), 1);
    EXPECT_EQ(rig.engines.size(), 1u);
    // One load in all: the second job found the engine still loaded.
    EXPECT_EQ(rig.engines[0]->loads(), 1);
    EXPECT_EQ(SessionMetaFile::read(rig.dir / "b").transcript.status, Status::ready);

    // The first job's unload was cancelled by the second; the second's fires at 60 s.
    executor.advanceSeconds(59);
    EXPECT_TRUE(rig.engines[0]->loaded());
    // The second job ran at 30 s, so its unload is due at 90 s; 30 + 59 = 89 s is short of it, and
    // 2 s more reaches 91 s.
    executor.advanceSeconds(2);
    holder.waitForIdleUnload();
    EXPECT_FALSE(rig.engines[0]->loaded());
    EXPECT_FALSE(rig.diarizers[0]->loaded());
}

// An engine's sibling is made with it, takes the system channel and is
// unloaded with it; the job's cores are shared out between the two.
TEST(ModelHolder, SiblingTakesTheSystemChannelAndUnloadsWithTheEngine)
{
    Rig rig;
    rig.siblings = true;
    ManualExecutor executor;
    // With idle 0, the unload task is queued as soon as the job ends.
    auto config = rig.config(0);
    config.cores = 8;
    ModelHolder holder(std::move(config), rig.gate(), executor);
    holder.transcribeRecorded(rig.session("a"), "ru", EngineKind::gigaam, true, {}, {});
    ASSERT_EQ(rig.engines.size(), 2u);
    ASSERT_EQ(rig.engines[0]->calls().size(), 1u);
    ASSERT_EQ(rig.engines[1]->calls().size(), 1u);
    // With 8 cores and diarization, each channel gets 3, as in the pipeline's "sibling, diarizing"
    // case.
    EXPECT_EQ(rig.engines[0]->calls()[0].threadShare, 3);
    EXPECT_EQ(rig.engines[1]->calls()[0].threadShare, 3);
    // Runs the idle-0 unload queued by the job.
    executor.runUntilIdle();
    holder.waitForIdleUnload();
    for (const auto& e : rig.engines) {
        EXPECT_EQ(e->unloads(), 1);
        EXPECT_FALSE(e->loaded());
    }
    // One factory call builds both the engine and its sibling, so only one creation line is
    // logged.
    EXPECT_EQ(rig.creations("holder: creating gigaam engine"), 1);
}

// With idle 0, every job ends with an unload, so the next job builds new engines.
TEST(ModelHolder, IdleZeroUnloadsAfterEveryJob)
{
    Rig rig;
    ManualExecutor executor;
    ModelHolder holder(rig.config(0), rig.gate(), executor);
    for (const char* name : {"a", "b"}) {
        holder.transcribeRecorded(rig.session(name), "en", EngineKind::whisper, false, {}, {});
        executor.runUntilIdle();
        holder.waitForIdleUnload();
    }
    ASSERT_EQ(rig.engines.size(), 2u);
    for (const auto& e : rig.engines) {
        EXPECT_EQ(e->unloads(), 1);
        EXPECT_FALSE(e->loaded());
    }
    EXPECT_EQ(rig.diarizers.size(), 2u); // created even without diarization
    EXPECT_EQ(rig.creations("holder: creating whisper engine"), 2);
}

// A prewarm counts as use: it replaces the job's pending unload with one of its own.
TEST(ModelHolder, PrewarmCancelsAPendingUnload)
{
    Rig rig;
    ManualExecutor executor;
    ModelHolder holder(rig.config(60), rig.gate(), executor);
    holder.transcribeRecorded(rig.session("a"), "en", EngineKind::whisper, false, {}, {});
    executor.advanceSeconds(30);
    holder.prewarm(EngineKind::whisper, {});
    EXPECT_TRUE(rig.log.contains("holder: prewarm start (whisper)"));
    EXPECT_TRUE(rig.log.contains("holder: prewarm done"));
    // The job ran at 0 s, so its unload was due at 60 s; 30 + 31 = 61 s is past that.
    executor.advanceSeconds(31); // past the job's unload time
    EXPECT_TRUE(rig.engines[0]->loaded());
    // The prewarm ran at 30 s, so its unload is due at 90 s; 61 + 30 = 91 s is past it.
    executor.advanceSeconds(30); // the prewarm's own idle period ends
    holder.waitForIdleUnload();
    EXPECT_FALSE(rig.engines[0]->loaded());
}

TEST(ModelHolder, FailedPrewarmSkipsTheDiarizerAndStillSchedulesTheUnload)
{
    Rig rig;
    ManualExecutor executor;
    auto config = rig.config(5);
    // This factory gives no script; it only makes the engine's prewarm throw modelMissing.
    config.makeTranscription = [&](EngineKind) {
        auto e = std::make_shared<FakeTranscriptionEngine>();
        e->failPrewarm(std::make_exception_ptr(OstrelError::modelMissing("whisper")));
        rig.engines.push_back(e);
        return e;
    };
    ModelHolder holder(config, rig.gate(), executor);
    try {
        holder.prewarm(EngineKind::whisper, {});
        FAIL();
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.code(), "model.missing.whisper");
    }
    EXPECT_FALSE(rig.log.contains("holder: prewarm done"));
    // The diarizer was created but never prewarmed, since the engine's prewarm failed first.
    ASSERT_EQ(rig.diarizers.size(), 1u);
    EXPECT_EQ(rig.diarizers[0]->prewarms(), 0);
    // The one pending task is the idle unload, scheduled even though the prewarm threw.
    EXPECT_EQ(executor.pending(), 1);
    executor.advanceSeconds(5);
    holder.waitForIdleUnload();
    EXPECT_TRUE(rig.log.contains("holder: creating whisper engine"));
}

// When memory is short, the holder unloads its engines before the first poll, rather than waiting
// while they still take memory.
TEST(ModelHolder, ShortMemoryUnloadsEverythingBeforeTheFirstWait)
{
    Rig rig;
    ManualExecutor executor;
    ModelHolder holder(rig.config(60), rig.gate(), executor);
    holder.prewarm(EngineKind::whisper, {});
    ASSERT_TRUE(rig.engines[0]->loaded());

    rig.available = 1'000'000; // short
    bool unloadedBeforeWaiting = false;
    int polls = 0;
    // The first poll records whether both models were already unloaded; the third poll (polls
    // reaching 3) restores plenty so the wait ends.
    rig.onSleep = [&] {
        if (polls++ == 0)
            unloadedBeforeWaiting = !rig.engines[0]->loaded() && !rig.diarizers[0]->loaded();
        if (polls == 3)
            rig.available = kPlenty;
    };
    std::vector<bool> waits;
    holder.transcribeRecorded(rig.session("a"), "en", EngineKind::whisper, true,
                              [&](bool waiting) { waits.push_back(waiting); }, {});
    EXPECT_TRUE(unloadedBeforeWaiting);
    // The wait callback reports the start of the wait and then its end.
    EXPECT_EQ(waits, (std::vector<bool>{true, false}));
    // The models came back for the job through new instances.
    EXPECT_EQ(rig.creations("holder: creating whisper engine"), 2);
    EXPECT_EQ(SessionMetaFile::read(rig.dir / "a").transcript.status, Status::ready);
}

// A job cancelled before its pipeline runs (queued behind another, so
// cancelled before it starts, or waiting for memory) is recorded cancelled in
// meta.json exactly as one cancelled inside its pipeline: the next launch
// does not send it again, whenever the cancel came.
TEST(ModelHolder, ACancelIsRecordedWhereverTheJobWas)
{
    enum class Where { queued, memoryWait, pipeline };
    struct Row {
        const char* name;
        Where where;
        bool diarize;
    };
    // The pipeline rows come first so their records exist in `records` before the rows that
    // compare against them.
    const Row rows[] = {
        // First the pipeline's own record, for the others to match.
        {"pipeline", Where::pipeline, true},
        {"pipeline-plain", Where::pipeline, false},
        {"queued", Where::queued, true},
        {"memory-wait", Where::memoryWait, true},
        {"memory-wait-plain", Where::memoryWait, false},
    };
    // Keyed by diarize, since a diarizing job records the diarization engine and a plain one does
    // not.
    std::map<bool, SessionMeta::Transcript> records; // by diarize
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        ManualExecutor executor;
        // The gate holds the fake engine's call open, so the cancel lands inside the pipeline.
        if (row.where == Where::pipeline)
            rig.script.gate = std::make_shared<FakeGate>();
        ModelHolder holder(rig.config(60), rig.gate(), executor);
        // 1 MB is short, so the job stays in its memory wait until cancelled.
        if (row.where == Where::memoryWait)
            rig.available = 1'000'000;
        const auto folder = rig.session(row.name);
        std::stop_source stop;
        // The stop is already requested when the job is handed in, so it is cancelled before it
        // starts.
        if (row.where == Where::queued)
            stop.request_stop();
        std::mutex lock;
        std::vector<bool> waits;
        std::exception_ptr error;
        std::thread job([&] {
            try {
                holder.transcribeRecorded(folder, "en", EngineKind::whisper, row.diarize,
                                          [&](bool waiting) {
                                              std::lock_guard guard(lock);
                                              waits.push_back(waiting);
                                          },
                                          stop.get_token());
            } catch (...) {
                error = std::current_exception();
            }
        });
        // Busy-waits until the wait callback has fired, so the cancel comes while the job is in
        // its memory wait.
        if (row.where == Where::memoryWait)
            for (;;) {
                std::lock_guard guard(lock);
                if (!waits.empty())
                    break;
            }
        if (row.where == Where::pipeline)
            rig.script.gate->waitForArrivals(1);
        // For the queued row this second request is a no-op.
        stop.request_stop();
        job.join();
        EXPECT_TRUE(isCancellation(error));
        // Only the memory-wait row reported a wait, and never its end, since memory never came.
        EXPECT_EQ(waits, row.where == Where::memoryWait ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_EQ(executor.pending(), 1); // the idle unload is scheduled all the same
        const SessionMeta meta = SessionMetaFile::read(folder);
        EXPECT_EQ(meta.transcript.status, Status::failed);
        EXPECT_EQ(meta.transcript.error, std::optional<std::string>("transcription.cancelled"));
        EXPECT_EQ(meta.transcript.sttEngine, std::optional<std::string>("whisper"));
        if (row.where == Where::pipeline) {
            records[row.diarize] = meta.transcript;
            continue;
        }
        // The record is the pipeline's own, field for field.
        ASSERT_TRUE(records.contains(row.diarize));
        // The encoded metas are compared with this job's transcript swapped for the pipeline's, so
        // every transcript field must match, not just the ones asserted above.
        SessionMeta same = meta;
        same.transcript = records.at(row.diarize);
        EXPECT_EQ(SessionMeta::encode(meta), SessionMeta::encode(same));
    }
}

// An unload with nothing created must not build an engine just to unload it.
TEST(ModelHolder, UnloadAllWithNothingCreated)
{
    Rig rig;
    ManualExecutor executor;
    ModelHolder holder(rig.config(60), rig.gate(), executor);
    holder.unloadAll();
    holder.waitForIdleUnload();
    EXPECT_TRUE(rig.engines.empty());
}

// With idle 0 on a real serial queue, each job's unload races the next job's use of the engine.
TEST(ModelHolder, BackToBackJobsRaceTheUnloadAndStayCorrect)
{
    Rig rig;
    rig.script.segments = {{0, 0.5, "hello"}};
    rig.script.language = "en";
    SerialQueue executor("com.vendrix.ostrel.test.holder");
    auto config = rig.config(0);
    // With echo cancellation off, both channels keep their turns, which gives the two speakers
    // checked below.
    config.echoCancellation = [] { return false; }; // keep both channels' turns: me and A
    ModelHolder holder(config, rig.gate(), executor);
    for (int i = 0; i < 20; ++i) {
        const auto folder = rig.session("s" + std::to_string(i));
        // Even-numbered jobs diarize and odd ones do not, so both paths meet the racing unload.
        holder.transcribeRecorded(folder, "en", EngineKind::whisper, i % 2 == 0, {}, {});
        const auto meta = SessionMetaFile::read(folder);
        EXPECT_EQ(meta.transcript.status, Status::ready) << i;
        EXPECT_EQ(meta.transcript.speakersCount, 2) << i;
    }
    holder.waitForIdleUnload();
    // The empty sync waits for every task already queued, including the last unload, before the
    // engines are inspected.
    executor.sync([] {});
    for (const auto& e : rig.engines)
        EXPECT_EQ(e->mostCallsAtOnce(), 1);
}

// Concurrent prewarms of one kind must share one creation rather than each building an engine.
TEST(ModelHolder, JobsRacingForOneKindCreateItOnce)
{
    Rig rig;
    // 5 ms per creation leaves time for every racer to arrive while the first creation is still
    // under way.
    rig.creationTime = 5ms;
    SerialQueue executor("com.vendrix.ostrel.test.holder");
    ModelHolder holder(rig.config(3600), rig.gate(), executor);
    constexpr int rounds = 3;
    constexpr int jobs = 8;
    for (int round = 0; round < rounds; ++round) {
        std::latch start(jobs);
        std::vector<std::thread> threads;
        for (int i = 0; i < jobs; ++i) {
            threads.emplace_back([&, i] {
                // The latch lets all 8 threads go at once, so 4 whisper and 4 gigaam prewarms
                // race.
                start.arrive_and_wait();
                holder.prewarm(i % 2 == 0 ? EngineKind::whisper : EngineKind::gigaam, {});
            });
        }
        for (auto& t : threads)
            t.join();
        std::lock_guard guard(rig.lock);
        // Each round adds one engine of each kind and one diarizer shared by both kinds.
        EXPECT_EQ(rig.engines.size(), size_t(2 * (round + 1))) << "round " << round;
        EXPECT_EQ(rig.diarizers.size(), size_t(round + 1)) << "round " << round;
        // Drops all engines so the next round races a fresh creation.
        holder.unloadAll(); // the next round creates afresh
    }
    EXPECT_EQ(rig.creations("holder: creating whisper engine"), rounds);
    EXPECT_EQ(rig.creations("holder: creating gigaam engine"), rounds);
    // The last round's unloadAll left every engine unloaded.
    for (const auto& e : rig.engines)
        EXPECT_FALSE(e->loaded());
}

// What a job will hold beyond its engine (the runtime not loaded yet, the
// names model a redacting job loads) is counted by the gate: memory enough
// for the engine alone holds such a job back, and not the same job without it.
TEST(ModelHolder, TheGateCountsWhatTheJobWillHoldBeyondItsEngine)
{
    // extra is 500,000,000 bytes, charged only when the job redacts.
    constexpr uint64_t extra = 500'000'000;
    for (const bool redact : {false, true}) {
        SCOPED_TRACE(redact ? "redacting" : "not redacting");
        Rig rig;
        ManualExecutor executor;
        auto config = rig.config(60);
        config.redactPII = [redact] { return redact; };
        std::vector<std::pair<std::string, bool>> asked;
        config.extraBytes = [&](const std::string& language, bool redacting) {
            asked.emplace_back(language, redacting);
            return redacting ? extra : uint64_t(0);
        };
        ModelHolder holder(std::move(config), rig.gate(), executor);
        // Enough for the engine's policy, not for the extra on top of it.
        rig.available = MemoryGatePolicy::forEngine(EngineKind::whisper).minimumAvailableBytes + extra / 2;
        // The first poll restores plenty, so a redacting job waits exactly once.
        rig.onSleep = [&] { rig.available = kPlenty; };
        std::vector<bool> waits;
        holder.transcribeRecorded(rig.session("a"), "ru", EngineKind::whisper, true,
                                  [&](bool waiting) { waits.push_back(waiting); }, {});
        // extraBytes is asked once, with the job's language and the redactPII setting.
        EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"ru", redact}}));
        const std::vector<bool> expected = redact ? std::vector<bool>{true, false} : std::vector<bool>{};
        EXPECT_EQ(waits, expected);
        EXPECT_EQ(SessionMetaFile::read(rig.dir / "a").transcript.status, Status::ready);
    }
}
