#include "OstrelCapture/Session/ActiveSession.hpp"

#include "OstrelCapture/CaptureFakes.hpp"
#include "OstrelCapture/SessionFinalizer.hpp"
#include "OstrelCore/Capture/RecordingErrorKeys.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"
#include "Support/FileSizeLimit.hpp"
#include "Support/PulseRig.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <future>
#include <mutex>
#include <system_error>
#include <sys/stat.h>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Consecutive numbers from `from`, `count` of them.
std::vector<float> ramp(int from, int count)
{
    std::vector<float> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out[size_t(i)] = float(from + i);
    return out;
}

// What a session reported of its tracks, from the consumers' threads.
struct Reports {
    mutable std::mutex lock;
    std::vector<TrackReport> reports;
    ActiveSession::TrackReported handler()
    {
        return [this](const TrackReport& report) {
            std::lock_guard guard(lock);
            reports.push_back(report);
        };
    }
    // Of one track, in the order told.
    std::vector<TrackReport> of(TrackReport::Track track) const
    {
        std::lock_guard guard(lock);
        std::vector<TrackReport> out;
        std::copy_if(reports.begin(), reports.end(), std::back_inserter(out),
                     [&](const TrackReport& r) { return r.track == track; });
        return out;
    }
    // Every lost track's reason.
    std::vector<TrackLoss> losses() const
    {
        std::lock_guard guard(lock);
        std::vector<TrackLoss> out;
        for (const auto& r : reports)
            if (r.kind != TrackReport::Kind::opened)
                out.push_back(r.loss);
        return out;
    }
};

struct Fixture {
    TempDir caches;
    FakeParts fakes;
    std::unique_ptr<ActiveSession> session;

    explicit Fixture(int64_t capacity, double systemRate = 16000, int64_t kbps = 128,
                     const std::function<void(FakeParts&)>& arrange = {})
    {
        auto parts = fakes.make(systemRate);
        if (arrange)
            arrange(fakes);
        session = std::make_unique<ActiveSession>("S1", std::chrono::system_clock::now(), capacity, caches.path(), kbps,
                                                  std::move(parts));
    }
    // Emits `chunks` chunks of `size` numbered samples into both sources and
    // waits until the consumers took them all.
    int emitBoth(int from, int chunks, int size)
    {
        const auto before = session->chunksConsumed();
        for (int c = 0; c < chunks; ++c) {
            fakes.mic->emit(ramp(from, size));
            fakes.system->emit(ramp(from, size));
            from += size;
        }
        EXPECT_TRUE(waitUntil([&] { return session->chunksConsumed() == before + uint64_t(2 * chunks); }));
        return from;
    }
};

TEST(ActiveSession, SwitchWritesTheLastNSamplesThenEveryLaterOne)
{
    Fixture f(1000);
    f.session->startCapture(std::nullopt);
    int next = f.emitBoth(0, 25, 160); // 4000 samples into the rings
    f.session->switchToDisk();
    next = f.emitBoth(next, 10, 160);
    const auto tracks = f.session->stopAndCloseRecorders();
    EXPECT_EQ(tracks.mic, f.session->micPath());
    EXPECT_EQ(tracks.system, f.session->systemPath());
    EXPECT_FALSE(tracks.incomplete);
    EXPECT_EQ(tracks.lostReason, TrackLoss{});
    for (auto* recorder : {f.fakes.micRecorder, f.fakes.systemRecorder})
        EXPECT_EQ(recorder->samples(), ramp(4000 - 1000, 1000 + 1600));
}

TEST(ActiveSession, CapacityZeroStartsTheFileWithTheFirstChunkAfterTheSwitch)
{
    Fixture f(0);
    f.session->startCapture(std::nullopt);
    const int next = f.emitBoth(0, 5, 100);
    f.session->switchToDisk();
    f.emitBoth(next, 3, 100);
    f.session->stopAndCloseRecorders();
    EXPECT_EQ(f.fakes.micRecorder->samples(), ramp(500, 300));
}

// Producers on their own threads, the switch at an arbitrary moment: each
// track is one unbroken ramp up to the last sample, nothing twice.
TEST(ActiveSession, EachSampleOnceAcrossThreads)
{
    Fixture f(800);
    f.session->startCapture(std::nullopt);
    std::atomic<bool> stop{false};
    std::atomic<int> micNext{0}, systemNext{0};
    const auto produce = [&](FakeSource* source, std::atomic<int>& next) {
        while (!stop) {
            source->emit(ramp(next, 64));
            next += 64;
            std::this_thread::yield();
        }
    };
    std::thread micThread(produce, f.fakes.mic, std::ref(micNext));
    std::thread systemThread(produce, f.fakes.system, std::ref(systemNext));
    waitUntil([&] { return micNext > 5000 && systemNext > 5000; });
    f.session->switchToDisk();
    // The producers run apart: each track must stream 5000 more of its own.
    const int micAtSwitch = micNext.load();
    const int systemAtSwitch = systemNext.load();
    waitUntil([&] { return micNext > micAtSwitch + 5000 && systemNext > systemAtSwitch + 5000; });
    stop = true;
    micThread.join();
    systemThread.join();
    f.session->stopAndCloseRecorders();
    for (auto [recorder, last] : {std::pair{f.fakes.micRecorder, micNext.load()}, {f.fakes.systemRecorder, systemNext.load()}}) {
        const auto samples = recorder->samples();
        ASSERT_GT(samples.size(), 5000u);
        EXPECT_LE(samples.size(), size_t(last));
        EXPECT_EQ(samples.back(), float(last - 1));
        const int first = int(samples.front());
        EXPECT_EQ(samples, ramp(first, int(samples.size())));
    }
}

TEST(ActiveSession, BitRateIsClampedAndTheConfiguredValueKept)
{
    struct Row {
        int64_t kbps;
        uint32_t bps;
    };
    for (const auto& row : {Row{0, 8000}, Row{-5, 8000}, Row{8, 8000}, Row{128, 128000}, Row{int64_t(1) << 40, 512000}})
        EXPECT_EQ(ActiveSession::bitrateBpsFor(row.kbps), row.bps) << row.kbps;

    Fixture f(0, 16000, 0);
    EXPECT_EQ(f.session->bitrateKbps(), 0);
    f.session->startCapture(std::nullopt);
    f.session->switchToDisk();
    f.emitBoth(0, 1, 10);
    f.session->stopAndCloseRecorders();
    EXPECT_EQ(f.fakes.micRecorder->bitrate(), 8000u);
}

TEST(ActiveSession, PreRollLengthsAreClampedBeforeSizingARing)
{
    EXPECT_EQ(ActiveSession::preRollCapacityFor(3), 48000);
    EXPECT_EQ(ActiveSession::preRollCapacityFor(-1), 0);
    EXPECT_EQ(ActiveSession::preRollCapacityFor(NAN), 0);
    EXPECT_EQ(ActiveSession::preRollCapacityFor(1e300), ActiveSession::maxPreRollSeconds * 16000);
    Fixture f(int64_t(1) << 60);
    EXPECT_EQ(f.session->preRollCapacity(), ActiveSession::maxPreRollSeconds * 16000);
}

TEST(ActiveSession, OnlyTheMicrophoneRecorderFailing)
{
    LogCapture log;
    Fixture f(100, 16000, 128, [](FakeParts& p) { p.micRecorder->failStart = true; });
    f.session->startCapture(std::nullopt);
    f.session->switchToDisk();
    f.emitBoth(0, 4, 50);
    const auto tracks = f.session->stopAndCloseRecorders();
    EXPECT_EQ(tracks.mic, std::nullopt);
    EXPECT_EQ(tracks.system, f.session->systemPath());
    EXPECT_TRUE(log.contains("capture: recorder START FAILED for mic.m4a: no space left on device"));
    EXPECT_TRUE(log.contains("capture: recorder started for system.m4a"));
}

// A track that loses audio (a full disk) is told at once with the reason and
// logged, once, and whether its file ever opened; the session's tracks are
// then incomplete, and the other track, told open, keeps every sample.
TEST(ActiveSession, ATrackThatLosesAudioIsReportedOnceAndMakesTheTracksIncomplete)
{
    using Kind = TrackReport::Kind;
    struct Row {
        const char* what;
        std::function<void(FakeRecorder&)> arrange;
        TrackLoss reason;
        std::string logLine;
        bool beforeTheStop; // reported while the call still records
        size_t micSamples;
        std::vector<Kind> micReports;
    };
    const Row rows[] = {
        {"start", [](FakeRecorder& r) { r.failStart = true; }, {"no space left on device", 0},
         "capture: recorder START FAILED for mic.m4a: no space left on device", true, 0, {Kind::notOpened}},
        {"write", [](FakeRecorder& r) { r.failWritesAfter = 300; }, {"writing: No space left on device", ENOSPC},
         "capture: recorder WRITE FAILED for mic.m4a: writing: No space left on device", true, 300,
         {Kind::opened, Kind::lostAudio}},
        {"finish", [](FakeRecorder& r) { r.failFinish = true; }, {"closing: No space left on device", ENOSPC},
         "capture: recorder WRITE FAILED for mic.m4a: closing: No space left on device", false, 800,
         {Kind::opened, Kind::lostAudio}},
    };
    for (const auto& row : rows) {
        LogCapture log;
        Fixture f(0, 16000, 128, [&](FakeParts& p) { row.arrange(*p.micRecorder); });
        Reports reports;
        f.session->setOnTrackReport(reports.handler());
        const auto reported = [&] { return reports.losses(); };
        f.session->startCapture(std::nullopt);
        f.session->switchToDisk();
        f.emitBoth(0, 4, 100);
        // A consumer reports before it counts the chunk as taken.
        EXPECT_EQ(reported().size(), row.beforeTheStop ? 1u : 0u) << row.what;
        EXPECT_EQ(log.contains(row.logLine), row.beforeTheStop) << row.what;
        f.emitBoth(400, 4, 100);
        const auto tracks = f.session->stopAndCloseRecorders();
        EXPECT_TRUE(tracks.incomplete) << row.what;
        EXPECT_EQ(tracks.lostReason, row.reason) << row.what;
        EXPECT_EQ(reported(), std::vector<TrackLoss>{row.reason}) << row.what;
        EXPECT_TRUE(log.contains(row.logLine)) << row.what;
        EXPECT_EQ(f.fakes.micRecorder->samples().size(), row.micSamples) << row.what;
        EXPECT_EQ(f.fakes.systemRecorder->samples(), ramp(0, 800)) << row.what;
        std::vector<Kind> micKinds;
        for (const auto& report : reports.of(TrackReport::Track::mic))
            micKinds.push_back(report.kind);
        EXPECT_EQ(micKinds, row.micReports) << row.what;
        EXPECT_EQ(reports.of(TrackReport::Track::system),
                  (std::vector<TrackReport>{{TrackReport::Track::system, Kind::opened, {}}}))
            << row.what;
    }
}

// The error number a failure carries: a system error's (the folder cannot be
// made), the one a media library status stands for (the file cannot be opened
// or written), none for anything else; and the reason the user is told by it.
TEST(TrackLoss, TakesTheSystemsErrorNumberAndTheReasonFollowsIt)
{
    using Recorder = IsolatedAudioRecorder::RecorderError;
    struct Row {
        const char* what;
        std::exception_ptr error;
        int number;
        std::string_view reason;
    };
    const Row rows[] = {
        {"read-only folder",
         std::make_exception_ptr(std::filesystem::filesystem_error(
             "cannot create directories", "/c/sessions", std::make_error_code(std::errc::read_only_file_system))),
         EROFS, RecordingErrorKeys::readOnly},
        {"no permission", std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "open")), EACCES,
         RecordingErrorKeys::denied},
        {"file cannot be created", std::make_exception_ptr(Recorder(Recorder::Case::fileCreationFailed, -EROFS)),
         EROFS, RecordingErrorKeys::readOnly},
        {"write on a full disk", std::make_exception_ptr(MediaError("mic.m4a: writing", -ENOSPC, MediaError::Stage::write)),
         ENOSPC, RecordingErrorKeys::noRoom},
        {"a media library code", std::make_exception_ptr(MediaError("mic.m4a: encoding", -0x20464F45)), 0,
         RecordingErrorKeys::otherReason},
        {"a failure without a number", std::make_exception_ptr(std::runtime_error("bad block")), 0,
         RecordingErrorKeys::otherReason},
        {"another category", std::make_exception_ptr(std::system_error(std::make_error_code(std::future_errc::no_state))),
         0, RecordingErrorKeys::otherReason},
    };
    for (const auto& row : rows) {
        try {
            std::rethrow_exception(row.error);
        } catch (const std::exception& e) {
            const TrackLoss loss = TrackLoss::of(e);
            EXPECT_EQ(loss.error, row.number) << row.what;
            EXPECT_EQ(loss.detail, e.what()) << row.what;
            EXPECT_EQ(RecordingErrorKeys::reasonKey(loss.error), row.reason) << row.what;
        }
    }
    EXPECT_EQ(RecordingErrorKeys::reasonKey(EPERM), RecordingErrorKeys::denied);
    EXPECT_EQ(RecordingErrorKeys::reasonKey(EDQUOT), RecordingErrorKeys::noRoom);
    EXPECT_EQ(RecordingErrorKeys::reasonKey(EFBIG), RecordingErrorKeys::noRoom);
}

// A temporary folder on a read-only disk: neither track can open its file.
// Each report keeps the system's words for the log and its error number, by
// which the user is told why in the interface's words.
TEST(ActiveSession, ATrackFolderOnAReadOnlyDiskIsReportedWithTheSystemsErrorNumber)
{
    LogCapture log;
    Fixture f(0, 16000, 128, [](FakeParts& p) {
        p.micRecorder->readOnly = true;
        p.systemRecorder->readOnly = true;
    });
    Reports reports;
    f.session->setOnTrackReport(reports.handler());
    f.session->startCapture(std::nullopt);
    f.session->switchToDisk();
    f.emitBoth(0, 4, 100);
    const auto tracks = f.session->stopAndCloseRecorders();
    EXPECT_EQ(tracks.mic, std::nullopt);
    EXPECT_EQ(tracks.system, std::nullopt);
    EXPECT_TRUE(tracks.incomplete);
    EXPECT_EQ(tracks.lostReason.error, EROFS);
    EXPECT_NE(tracks.lostReason.detail.find("cannot create directories: Read-only file system"), std::string::npos)
        << tracks.lostReason.detail;
    for (const auto track : {TrackReport::Track::mic, TrackReport::Track::system}) {
        const auto told = reports.of(track);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].kind, TrackReport::Kind::notOpened);
        EXPECT_EQ(told[0].loss.error, EROFS) << told[0].loss.detail;
    }
    EXPECT_TRUE(log.contains("capture: recorder START FAILED for mic.m4a: filesystem error: cannot create directories: "
                             "Read-only file system"));
}

// The fault as it was met: the temporary tracks on a disk that fills up
// mid-call (a file-size limit stands in for it). The failed write is told at
// once, while the call still records, and the saved session says that it is
// not the whole call.
TEST(ActiveSession, ADiskThatFillsMidCallIsToldAtOnceAndTheSavedSessionIsIncomplete)
{
    LogCapture log;
    TempDir caches;
    TempDir library;
    ActiveSession::Parts parts;
    auto mic = std::make_unique<FakeSource>();
    auto system = std::make_unique<FakeSource>();
    FakeSource* micSource = mic.get();
    FakeSource* systemSource = system.get();
    parts.mic = std::move(mic);
    parts.system = std::move(system);
    parts.micRecorder = std::make_unique<AacTrackRecorder>();
    parts.systemRecorder = std::make_unique<AacTrackRecorder>();
    const auto createdAt = std::chrono::system_clock::from_time_t(1'780'000'000);
    ActiveSession session("S1", createdAt, 0, caches.path(), 64, std::move(parts));
    std::atomic<int> failures{0};
    session.setOnTrackReport([&](const TrackReport& report) {
        if (report.kind != TrackReport::Kind::opened)
            ++failures;
    });
    session.startCapture(std::nullopt);
    session.switchToDisk();

    Noise noise;
    const int callSeconds = 30;
    int failedAt = -1;
    ActiveSession::Tracks tracks;
    {
        test::FileSizeLimit full(64 * 1024);
        for (int second = 0; second < callSeconds; ++second) {
            const auto before = session.chunksConsumed();
            for (int block = 0; block < 10; ++block) {
                micSource->emit(noise.block());
                systemSource->emit(noise.block());
            }
            ASSERT_TRUE(waitUntil([&] { return session.chunksConsumed() == before + 20; }));
            if (failedAt < 0 && failures > 0)
                failedAt = second;
        }
        tracks = session.stopAndCloseRecorders();
    }
    ASSERT_GE(failedAt, 0) << "no failure was reported while the call recorded";
    EXPECT_LT(failedAt, 15);
    EXPECT_EQ(failures, 2); // each track once
    EXPECT_TRUE(tracks.incomplete);
    // The media library's status carries the system's error number.
    EXPECT_EQ(tracks.lostReason, (TrackLoss{"mic.m4a: writing: File too large", EFBIG}));
    EXPECT_TRUE(log.contains("capture: recorder WRITE FAILED for mic.m4a: mic.m4a: writing: File too large"));

    // The library has room: what the tracks kept is saved, marked incomplete.
    SessionFinalizer::MetaInput input;
    input.id = "0D5A1B2C-0000-4000-8000-000000000002";
    input.createdAt = createdAt;
    input.endedAt = createdAt + std::chrono::seconds(callSeconds);
    input.language = "en";
    input.bitrateKbps = 64;
    input.incomplete = tracks.incomplete;
    const auto folder = SessionFinalizer::finalize(tracks.mic, tracks.system, library / "call", input, 1);
    ASSERT_TRUE(folder);
    const auto meta = SessionMetaFile::read(*folder);
    EXPECT_TRUE(meta.incomplete);
    EXPECT_GT(meta.durationSeconds, 0);
    EXPECT_LT(meta.durationSeconds, callSeconds);
    EXPECT_NE(test::readFile(*folder / "meta.json").find("\"incomplete\": true"), std::string::npos);
}

TEST(ActiveSession, AFirstSystemBufferReportingRateZeroIsResampledFrom48k)
{
    LogCapture log;
    Fixture f(0, 0);
    f.session->startCapture(std::nullopt);
    f.session->switchToDisk();
    for (int i = 0; i < 10; ++i)
        f.fakes.system->emit(std::vector<float>(4800, 0.25f));
    f.session->stopAndCloseRecorders();
    EXPECT_TRUE(log.contains("capture: first system-tap buffer (rate=48000 Hz) - tap is delivering"));
    EXPECT_EQ(f.fakes.systemRecorder->samples().size(), 16000u); // flushed to the exact length
    EXPECT_EQ(f.session->systemBuffersDelivered(), 10u);
}

TEST(ActiveSession, LogsDeliveryAndTheConsumersEnd)
{
    LogCapture log;
    Fixture f(1000);
    f.session->startCapture(std::nullopt);
    int next = f.emitBoth(0, 4, 160); // 640 in the ring
    f.session->switchToDisk();
    f.emitBoth(next, 3, 160);
    f.session->stopAndCloseRecorders();
    EXPECT_TRUE(log.contains("capture: mic is delivering (160 samples/buffer)"));
    EXPECT_TRUE(log.contains("capture: first system-tap buffer (rate=16000 Hz) - tap is delivering"));
    // Pre-roll samples count in "wrote", only live chunks in "streamed chunks".
    EXPECT_TRUE(log.contains("capture: consumer mic.m4a ended - wrote 1120 samples (~0s) in 3 streamed chunks"));
}

TEST(ActiveSession, StartFailures)
{
    {
        Fixture f(100, 16000, 128, [](FakeParts& p) { p.mic->failWith("mic refused"); });
        EXPECT_THROW(f.session->startCapture(std::string("dev")), std::runtime_error);
        EXPECT_EQ(f.fakes.system->starts(), 0);
        const auto tracks = f.session->stopAndCloseRecorders();
        EXPECT_EQ(tracks.mic, std::nullopt);
    }
    {
        Fixture f(100, 16000, 128, [](FakeParts& p) { p.system->failWith("tap refused"); });
        EXPECT_THROW(f.session->startCapture(std::string("dev")), std::runtime_error);
        EXPECT_EQ(f.fakes.mic->device(), "dev");
        EXPECT_TRUE(f.fakes.mic->running()); // until the coordinator tears down
        f.session->teardownCapture();
        EXPECT_FALSE(f.fakes.mic->running());
        f.session->teardownCapture(); // harmless
    }
}

TEST(ActiveSession, TeardownNeverFinishesTheRecorders)
{
    Fixture f(100);
    f.session->startCapture(std::nullopt);
    f.emitBoth(0, 2, 10);
    f.session->teardownCapture();
    EXPECT_EQ(f.fakes.micRecorder->finishes(), 0);
    EXPECT_FALSE(f.fakes.system->running());
}

TEST(ActiveSession, TheTemporaryFolderIsOwnerOnly)
{
    Fixture f(0);
    const auto folder = f.session->micPath().parent_path();
    EXPECT_EQ(folder, f.caches.path() / "sessions" / "S1");
    EXPECT_EQ(f.session->systemPath(), folder / "system.m4a");
    for (const auto& path : {folder, folder.parent_path()}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
}

} // namespace

namespace {

// A system block counts as delivered sound only above -70 dBFS.
TEST(ActiveSession, SystemBlocksCountOnlyWhenTheyCarrySound)
{
    struct Row {
        std::vector<float> block;
        uint64_t counted;
    };
    std::vector<float> click(1600, 0.0f);
    click[800] = -0.5f;
    const std::vector<Row> rows = {
        {std::vector<float>(1600, 0.0f), 0},    // a monitor of an unused sink
        {std::vector<float>(1600, 1e-4f), 0},   // -80 dBFS hiss
        {std::vector<float>(1600, 1e-3f), 1},   // -60 dBFS
        {click, 1},                             // one audible sample is enough
        {std::vector<float>(1600, std::nanf("")), 0},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        Fixture f(0);
        f.session->startCapture(std::nullopt);
        f.fakes.system->emit(rows[i].block);
        EXPECT_EQ(f.session->systemBuffersDelivered(), rows[i].counted) << i;
        f.session->teardownCapture();
    }
}

// Each sample's value is its capture instant in samples on one shared clock,
// so aligned tracks hold the same values at the same positions.
std::vector<float> instants(int64_t from, int count)
{
    std::vector<float> out(size_t(count), 0.0f);
    for (int i = 0; i < count; ++i)
        out[size_t(i)] = float(from + i);
    return out;
}

// Timed blocks on a clock whose instant 0 was 3 s ago, so instant 48000 is about now.
struct TimedFeed {
    const std::chrono::nanoseconds zero = std::chrono::steady_clock::now().time_since_epoch() - std::chrono::seconds(3);

    // Blocks of `size` samples for the instants [from, to); returns how many.
    int operator()(FakeSource* source, int64_t from, int64_t to, int size) const
    {
        int blocks = 0;
        for (int64_t t = from; t < to; t += size, ++blocks)
            source->emit(instants(t, size), zero + std::chrono::nanoseconds(t * 62500));
        return blocks;
    }
    int64_t instantNow() const
    {
        return (std::chrono::steady_clock::now().time_since_epoch() - zero) / std::chrono::nanoseconds(62500);
    }
};

TEST(ActiveSession, TimedTracksStartAndEndAtTheSameInstant)
{
    Fixture f(16000); // 1 s of pre-roll
    const TimedFeed feed;
    f.session->startCapture(std::nullopt);
    // The system source starts 50 ms after the microphone; both deliver up to "now".
    const auto before = f.session->chunksConsumed();
    const int chunks = feed(f.fakes.mic, 0, 48000, 1600) + feed(f.fakes.system, 800, 48000, 800);
    ASSERT_TRUE(waitUntil([&] { return f.session->chunksConsumed() == before + uint64_t(chunks); }));
    // The switch instant is read from the real clock: bracket it, however slow the build.
    const int64_t switchFrom = feed.instantNow();
    f.session->switchToDisk();
    const int64_t switchTo = feed.instantNow();
    // Live audio; the system source stops 100 ms after the microphone.
    feed(f.fakes.mic, 48000, 56000, 1600);
    feed(f.fakes.system, 48000, 57600, 800);
    f.session->stopAndCloseRecorders();

    const auto mic = f.fakes.micRecorder->samples();
    const auto system = f.fakes.systemRecorder->samples();
    ASSERT_FALSE(mic.empty());
    ASSERT_FALSE(system.empty());
    // Both start at the switch less the pre-roll (about instant 32000) ...
    EXPECT_NEAR(mic.front(), system.front(), 1.0f);
    EXPECT_GE(mic.front(), float(switchFrom - 16000 - 800));
    EXPECT_LE(mic.front(), float(switchTo - 16000 + 800));
    // ... run without a gap or a repeat, and end where the microphone ended.
    for (const auto* track : {&mic, &system})
        for (size_t i = 1; i < track->size(); ++i)
            ASSERT_EQ((*track)[i], (*track)[i - 1] + 1) << i;
    EXPECT_EQ(mic.back(), 55999.0f);
    EXPECT_NEAR(system.back(), 55999.0f, 1.0f);
}

// A recording by hand starts before either source delivers, and a monitor
// of an idle sink can start seconds after the microphone: both tracks still
// start at one instant, the late one led by silence, and the microphone keeps
// its first words, also when its track chose the start before the other
// source delivered. Sources starting together drop the earlier one's first
// milliseconds rather than add silence.
TEST(ActiveSession, ALateSourceLeadsWithSilenceAndCostsTheOtherNothing)
{
    struct Row {
        int systemDelay; // samples after the microphone's first
        bool systemAfterTheChoice; // the system delivers once the microphone's track has started
        int micCut; // the microphone's first samples dropped
        size_t systemLead; // silence before the system's first sample
    };
    for (const Row row : {Row{8000, false, 0, 8000}, Row{1600, true, 0, 1600}, Row{800, false, 800, 0}}) {
        SCOPED_TRACE(row.systemDelay);
        Fixture f(0);
        const TimedFeed feed;
        f.session->startCapture(std::nullopt);
        f.session->switchToDisk();
        const int64_t first = feed.instantNow() + 160;
        const auto before = f.session->chunksConsumed();
        int chunks = feed(f.fakes.mic, first, first + 32000, 1600);
        if (row.systemAfterTheChoice) {
            ASSERT_TRUE(waitUntil([&] { return !f.fakes.micRecorder->samples().empty(); }));
        }
        chunks += feed(f.fakes.system, first + row.systemDelay, first + 32000, 800);
        ASSERT_TRUE(waitUntil([&] { return f.session->chunksConsumed() == before + uint64_t(chunks); }));
        f.session->stopAndCloseRecorders();

        const auto mic = f.fakes.micRecorder->samples();
        const auto system = f.fakes.systemRecorder->samples();
        ASSERT_FALSE(mic.empty());
        EXPECT_EQ(mic.front(), float(first + row.micCut));
        const auto lead = size_t(std::find_if(system.begin(), system.end(), [](float x) { return x != 0; }) - system.begin());
        EXPECT_EQ(lead, row.systemLead);
        ASSERT_LT(lead, system.size());
        EXPECT_EQ(system[lead], mic.front() + float(lead)) << "the tracks start at one instant";
        EXPECT_EQ(mic.size(), system.size());
    }
}

// A monitor of an idle sink can deliver seconds late: the stop waits for it
// rather than cutting the microphone's last second to the system's end.
TEST(ActiveSession, AStopWaitsForTheSourceRunningBehind)
{
    Fixture f(16000);
    const TimedFeed feed;
    f.session->startCapture(std::nullopt);
    const auto before = f.session->chunksConsumed();
    const int chunks = feed(f.fakes.mic, 0, 48000, 1600) + feed(f.fakes.system, 0, 32000, 800);
    ASSERT_TRUE(waitUntil([&] { return f.session->chunksConsumed() == before + uint64_t(chunks); }));
    f.session->switchToDisk();
    // Live audio: the microphone on time, the system's last 1.5 s only after the stop began.
    feed(f.fakes.mic, 48000, 56000, 1600);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        feed(f.fakes.system, 32000, 56000, 800);
    });
    f.session->stopAndCloseRecorders();
    late.join();

    const auto mic = f.fakes.micRecorder->samples();
    const auto system = f.fakes.systemRecorder->samples();
    ASSERT_FALSE(mic.empty());
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(mic.back(), 55999.0f);
    EXPECT_NEAR(system.back(), 55999.0f, 1.0f);
}

} // namespace
