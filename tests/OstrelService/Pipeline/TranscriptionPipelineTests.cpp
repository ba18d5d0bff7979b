/*
 * Tests TranscriptionPipeline and TranscriptWriter on fake engines and on loaders that return
 * fixed audio. Rig writes a meta.json into a session folder and fills the pipeline's Parts. Each
 * test runs transcribeRecorded or transcribeDropped and then checks the fakes' recorded calls, the
 * log lines, the transcript files and meta.json. byChannel lets one fake engine answer per channel
 * by the peak level of the samples it gets, since test mic tones are at 0.1 and system tones at
 * 0.3. The TranscriptWriter tests pass their own meta.json update function, so they can make the
 * final write fail, block or look at the folder first.
 */
#include "OstrelService/Pipeline/TranscriptionPipeline.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Storage/ExitBarrier.hpp"
#include "OstrelCore/Transcript/TranscriptJSON.hpp"
#include "OstrelPlatform/Media/AacFileWriter.hpp"
#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Engines/Fake/FakeDiarizationEngine.hpp"
#include "OstrelService/Engines/Fake/FakeTranscriptionEngine.hpp"
#include "OstrelService/Pipeline/TranscriptWriter.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <sys/stat.h>
#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;
using ostrel::test::LogCapture;
using ostrel::test::TempDir;
using Status = SessionMeta::Transcript::Status;

namespace {

// Duration 0 and language "ru" are the values the success tests expect the pipeline to overwrite.
SessionMeta recordedMeta(std::string layout = "L=mic R=system")
{
    SessionMeta meta;
    meta.id = "ID-1";
    meta.kind = SessionKind::recorded;
    meta.createdAt = std::chrono::system_clock::from_time_t(1'780'000'000);
    meta.durationSeconds = 0;
    meta.language = "ru";
    meta.source.sha256 = std::string(64, 'a');
    meta.audio.format = "m4a";
    meta.audio.channels = 2;
    meta.audio.channelLayout = std::move(layout);
    meta.audio.sampleRate = 16000;
    return meta;
}

// n samples of a 300 Hz tone at 16 kHz, so 16000 is one second; the default level of 0.3 reads as
// system audio to byChannel.
std::vector<float> audible(size_t n, float level = 0.3f)
{
    return test::sine(n, 16000, 300.0, level);
}

// A pipeline on fakes whose loaders hand out fixed audio.
struct Rig {
    TempDir dir;
    // The folder name appears in the pipeline's DONE and FAILED log lines.
    std::filesystem::path folder = dir / "12.06.2026-10.00-call";
    std::shared_ptr<FakeTranscriptionEngine> engine;
    std::shared_ptr<FakeDiarizationEngine> diarizer;
    TranscriptionPipeline::Parts parts;
    LogCapture log;

    explicit Rig(StereoChannels audio, SessionMeta meta = recordedMeta(),
                 std::shared_ptr<FakeTranscriptionEngine> e = std::make_shared<FakeTranscriptionEngine>(),
                 std::shared_ptr<FakeDiarizationEngine> d = std::make_shared<FakeDiarizationEngine>())
        : engine(std::move(e)), diarizer(std::move(d))
    {
        std::filesystem::create_directories(folder);
        SessionMetaFile::write(folder, meta);
        parts.transcription = engine;
        parts.diarization = diarizer;
        // The loaders ignore the path; a dropped file is decoded as the mic channel alone.
        parts.loadStereo = [audio](const std::filesystem::path&) { return audio; };
        parts.loadMono = [audio](const std::filesystem::path&) { return audio.mic; };
        parts.engine = EngineKind::whisper;
    }

    TranscriptionPipeline pipeline() const { return TranscriptionPipeline(parts); }

    SessionMeta meta() const { return SessionMetaFile::read(folder); }
};

// Answers by channel: the microphone audio is quieter than the system audio.
FakeTranscriptionEngine::Responder byChannel(FakeTranscriptionScript mic, FakeTranscriptionScript system)
{
    // A peak under 0.2 picks the mic script: a 0.1 tone or silence (peak 0) gets mic, and a 0.3
    // tone gets system.
    return [mic, system](std::span<const float> samples, const std::string&) {
        float peak = 0;
        for (float v : samples)
            peak = std::max(peak, std::abs(v));
        return peak < 0.2f ? mic : system;
    };
}

FakeTranscriptionScript says(std::vector<Segment> segments, std::optional<std::string> language = {})
{
    FakeTranscriptionScript s;
    s.segments = std::move(segments);
    s.language = std::move(language);
    return s;
}

unsigned mode(const std::filesystem::path& file)
{
    struct stat st {};
    ::stat(file.c_str(), &st);
    // Keeps only the permission bits, so files can be compared against 0600.
    return st.st_mode & 0777;
}

} // namespace

// The rows differ by layout and by which channels are audible. A layout that marks the right
// channel silent forces the mic-only path even when that channel is loud. A silent system channel
// beside an audible microphone also takes it. Both silent and audible system go the two-channel
// way.
TEST(TranscriptionPipeline, PathChoice)
{
    const size_t n = 16000 * 4;
    const std::vector<float> silent(n, 0.0f);
    struct Case {
        const char* name;
        std::string layout;
        std::vector<float> mic, system;
        bool micOnly;
    } cases[] = {
        {"mic-only layout with an audible right channel", "L=mic R=silent", audible(n), audible(n), true},
        {"silent system, audible microphone", "L=mic R=system", audible(n), silent, true},
        {"both silent", "L=mic R=system", silent, silent, false},
        {"audible system", "L=mic R=system", silent, audible(n), false},
    };
    for (const auto& c : cases) {
        Rig rig({c.mic, c.system}, recordedMeta(c.layout));
        rig.pipeline().transcribeRecorded(rig.folder, "ru", true, {});
        EXPECT_EQ(rig.log.contains("pipeline: mic-only (in-room) - diarizing the microphone track"), c.micOnly)
            << c.name;
        EXPECT_EQ(rig.log.contains("pipeline: echo coupling "), !c.micOnly) << c.name;
        // The mic-only path transcribes one track, the two-channel path both.
        EXPECT_EQ(rig.engine->calls().size(), c.micOnly ? 1u : 2u) << c.name;
        // The diarizer runs once on either path when diarization is asked for.
        ASSERT_EQ(rig.diarizer->calls().size(), 1u) << c.name;
        EXPECT_EQ(rig.meta().transcript.status, Status::ready) << c.name;
    }
    // Both silent: coupling 0 and the no-echo verdict.
    Rig rig({silent, silent});
    rig.pipeline().transcribeRecorded(rig.folder, "ru", false, {});
    EXPECT_TRUE(rig.log.contains("pipeline: echo coupling 0.000 -> headphones / far-end silent (no echo)"));
}

TEST(TranscriptionPipeline, MicOnlyPathLogsDiarizingEvenWithoutDiarization)
{
    Rig rig({audible(16000), std::vector<float>(16000, 0.0f)});
    rig.pipeline().transcribeRecorded(rig.folder, "ru", false, {});
    EXPECT_TRUE(rig.log.contains("pipeline: mic-only (in-room) - diarizing the microphone track"));
    EXPECT_TRUE(rig.diarizer->calls().empty());
    EXPECT_FALSE(rig.meta().transcript.diarizationEngine.has_value());
}

// The verdict is "speaker" from 0.15 up: just below it prints 0.150 too, since three decimals hide
// the gap, but gives the no-echo verdict.
TEST(TranscriptionPipeline, CouplingVerdictAtTheThreshold)
{
    EXPECT_EQ(TranscriptionPipeline::couplingLine(0.15f), "pipeline: echo coupling 0.150 -> speaker (echo present)");
    EXPECT_EQ(TranscriptionPipeline::couplingLine(std::nextafter(0.15f, 0.0f)),
              "pipeline: echo coupling 0.150 -> headphones / far-end silent (no echo)");
    // 0.9876 is rounded to 0.988 in the line.
    EXPECT_EQ(TranscriptionPipeline::couplingLine(0.9876f), "pipeline: echo coupling 0.988 -> speaker (echo present)");
}

TEST(TranscriptionPipeline, TwoChannelPathDiarizesTheSystemChannelOnly)
{
    // Mic 3 s at 0.1 (48000 samples), system 5 s at 0.3 (80000 samples), so the diarizer's sample
    // count tells which channel it got.
    const auto mic = audible(16000 * 3, 0.1f), system = audible(16000 * 5, 0.3f);
    auto engine = std::make_shared<FakeTranscriptionEngine>(
        byChannel(says({{0, 1, "привет"}}, "ru"), says({{2, 3, "hello there"}}, "en")));
    Rig rig({mic, system}, recordedMeta(), engine);
    rig.pipeline().transcribeRecorded(rig.folder, "auto", true, {});
    ASSERT_EQ(rig.diarizer->calls().size(), 1u);
    // 80000 samples: the system channel, not the mic's 48000.
    EXPECT_EQ(rig.diarizer->calls()[0].sampleCount, system.size());
    for (const auto& call : engine->calls())
        EXPECT_EQ(call.language, "auto");
    const auto meta = rig.meta();
    // With "auto" passed to each call, the session language comes from the system channel's
    // detection, "en", not the mic's "ru".
    EXPECT_EQ(meta.language, "en"); // the system channel's
    EXPECT_EQ(meta.transcript.speakersCount, 2);
}

// Both channels at once on a sibling engine split the cores the diarizer
// leaves; one engine takes the channels in turn with all of them.
TEST(TranscriptionPipeline, ChannelsGetTheirShareOfTheCores)
{
    // Per the table, with 8 cores a diarizing job on a sibling gives each channel 3 and no
    // diarizer gives 4 each. One engine takes both channels in turn with 7. The mic-only path
    // sends only the mic, with 7. Two cores still give each channel 1, and a budget of 0 gives 0.
    const size_t n = 16000 * 4;
    const auto mic = audible(n, 0.1f), system = audible(n, 0.3f);
    const std::vector<float> silent(n, 0.0f);
    const struct {
        const char* name;
        int cores;
        bool sibling, diarize, micOnly;
        int micShare, systemShare;
    } cases[] = {
        {"sibling, diarizing", 8, true, true, false, 3, 3},
        {"sibling, no diarizer", 8, true, false, false, 4, 4},
        {"one engine", 8, false, true, false, 7, 7},
        {"mic only", 8, true, true, true, 7, 0},
        {"two cores", 2, true, true, false, 1, 1},
        {"no budget", 0, true, true, false, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh sibling per row, attached only when the row asks for one, so its call count is 0
        // otherwise.
        auto sibling = std::make_shared<FakeTranscriptionEngine>();
        Rig rig({mic, c.micOnly ? silent : system});
        if (c.sibling) {
            rig.engine->setSibling(sibling);
            // The pipeline gets the second engine through makeSibling; its calls are recorded on
            // `sibling`.
            rig.parts.secondTranscription = rig.engine->makeSibling();
        }
        rig.parts.cores = c.cores;
        rig.pipeline().transcribeRecorded(rig.folder, "ru", c.diarize, {});
        const auto first = rig.engine->calls();
        const auto second = sibling->calls();
        ASSERT_EQ(first.size() + second.size(), c.micOnly ? 1u : 2u) << c.name;
        ASSERT_EQ(second.size(), c.sibling && !c.micOnly ? 1u : 0u) << c.name;
        EXPECT_EQ(first[0].threadShare, c.micShare) << c.name;
        if (!c.micOnly) {
            // The system call is on the sibling when there is one, else the engine's second call.
            EXPECT_EQ((second.empty() ? first[1] : second[0]).threadShare, c.systemShare) << c.name;
        }
        EXPECT_EQ(rig.meta().transcript.status, Status::ready) << c.name;
    }
}

// Beside the diarizer the first channel also gets the core the even split
// leaves over: the live share engines size their threads by while they run.
TEST(TranscriptionPipeline, ChannelsFollowTheJobsLiveSplit)
{
    const size_t n = 16000 * 4;
    // arrivals holds both channel calls and diarizerGate holds the diarizer, so all three are
    // under way at once.
    auto arrivals = std::make_shared<FakeGate>();
    auto diarizerGate = std::make_shared<FakeGate>();
    FakeTranscriptionScript script;
    script.gate = arrivals;
    auto engine = std::make_shared<FakeTranscriptionEngine>(script);
    auto sibling = std::make_shared<FakeTranscriptionEngine>(script);
    FakeDiarizationScript diarization;
    diarization.gate = diarizerGate;
    Rig rig({audible(n, 0.1f), audible(n, 0.3f)}, recordedMeta(), engine,
            std::make_shared<FakeDiarizationEngine>(diarization));
    engine->setSibling(sibling);
    rig.parts.secondTranscription = engine->makeSibling();
    rig.parts.cores = 8;
    std::exception_ptr failure;
    std::thread job([&] {
        try {
            rig.pipeline().transcribeRecorded(rig.folder, "ru", true, {});
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Two arrivals prove both channels started while the diarizer is still held.
    arrivals->waitForArrivals(2); // both channels started while the diarizer still runs
    // The channels are let go before the diarizer, so they finish while it still counts as
    // running.
    arrivals->open();
    diarizerGate->open();
    job.join();
    EXPECT_FALSE(failure);
    ASSERT_EQ(engine->calls().size(), 1u);
    ASSERT_EQ(sibling->calls().size(), 1u);
    // threadShare is the even split of the 7 cores beside the diarizer, 3 each. liveShare gives
    // the first channel the one core left over, 4, and the sibling keeps 3.
    EXPECT_EQ(engine->calls()[0].threadShare, 3);
    EXPECT_EQ(engine->calls()[0].liveShare, 4);
    EXPECT_EQ(sibling->calls()[0].liveShare, 3);
    EXPECT_EQ(rig.meta().transcript.status, Status::ready);
}

TEST(TranscriptionPipeline, ImportLogLines)
{
    struct Case {
        size_t samples;
        const char* line;
    } cases[] = {{95'999, "pipeline: decoded 95999 samples (~5s); transcribing"},
                 {96'000, "pipeline: decoded 96000 samples (~6s); transcribing"}};
    for (const auto& c : cases) {
        Rig rig({audible(c.samples), {}});
        // Only the file name, not the import path, appears in the decoding line.
        rig.pipeline().transcribeDropped(rig.folder, "/imports/My Call.mp3", "en", false, {}, {});
        EXPECT_TRUE(rig.log.contains("pipeline: decoding My Call.mp3"));
        EXPECT_TRUE(rig.log.contains(c.line)) << c.samples;
        EXPECT_FALSE(rig.log.contains("pipeline: diarizing"));
        EXPECT_TRUE(rig.log.contains("pipeline: transcription+diarization done ("));
        EXPECT_TRUE(rig.diarizer->calls().empty());
    }
}

TEST(TranscriptionPipeline, ImportReportsSegmentsAsTheyCome)
{
    // 12 s of audio imported with diarization; each segment reported goes into `seen` under the
    // lock.
    Rig rig({audible(16000 * 12), {}});
    std::vector<Segment> seen;
    std::mutex lock;
    rig.pipeline().transcribeDropped(rig.folder, rig.dir / "in.wav", "en", true,
                                   [&](const Segment& s) {
                                       std::lock_guard guard(lock);
                                       seen.push_back(s);
                                   },
                                   {});
    // The count is whatever the default fake script yields for 12 s of audio.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(rig.log.contains("pipeline: diarizing"));
}

// The diarizer fails after 50 ms while the engine call is held by a gate that never opens. The
// pipeline must cancel that call and join it before its error comes out, and the diarizer's error
// is the one raised.
TEST(TranscriptionPipeline, DiarizerErrorWinsAndTranscriptionsAreCancelledAndJoined)
{
    auto gate = std::make_shared<FakeGate>();
    FakeTranscriptionScript blocked;
    blocked.gate = gate; // never opened: only cancellation ends it
    auto engine = std::make_shared<FakeTranscriptionEngine>(blocked);
    FakeDiarizationScript failing;
    failing.delay = 50ms;
    failing.failure = std::make_exception_ptr(OstrelError::diarizationModelLoad("no model"));
    auto diarizer = std::make_shared<FakeDiarizationEngine>(failing);
    Rig rig({audible(16000, 0.1f), audible(16000, 0.3f)}, recordedMeta(), engine, diarizer);
    try {
        rig.pipeline().transcribeRecorded(rig.folder, "ru", true, {});
        FAIL();
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.code(), "diarization.model_load");
    }
    // Joined before the error came out: the microphone call has ended, cancelled.
    const auto calls = engine->calls();
    ASSERT_GE(calls.size(), 1u);
    // Only cancellation could have ended the held call, so the flag shows the pipeline cancelled
    // it.
    EXPECT_TRUE(calls[0].cancelled);
    // One engine serves the channels in turn, so never more than one call ran at a time.
    EXPECT_EQ(engine->mostCallsAtOnce(), 1);
    EXPECT_EQ(rig.meta().transcript.error, "diarization.model_load");
}

TEST(TranscriptionPipeline, MicrophoneErrorBeforeSystemError)
{
    FakeTranscriptionScript micFails, systemFails;
    micFails.failure = std::make_exception_ptr(OstrelError::engineUnsupported("mic"));
    systemFails.failure = std::make_exception_ptr(OstrelError::modelMissing("whisper"));
    // The system failure has no delay, yet the mic error is the one reported.
    systemFails.delay = 0ms;
    auto engine = std::make_shared<FakeTranscriptionEngine>(byChannel(micFails, systemFails));
    Rig rig({audible(16000, 0.1f), audible(16000, 0.3f)}, recordedMeta(), engine);
    try {
        rig.pipeline().transcribeRecorded(rig.folder, "ru", false, {});
        FAIL();
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.code(), "engine.unsupported");
    }
}

TEST(TranscriptionPipeline, SuccessRecordAndFiles)
{
    // Two silent-audio hallucinations on a silent system channel would be
    // filtered; here a segment on the quiet tail of the microphone is.
    std::vector<float> mic = audible(16000 * 4, 0.1f);
    // The mic is loud for its first 2 s only, so the mic segment at 2.6–3.6 s lies over silence
    // and is filtered.
    std::fill(mic.begin() + 16000 * 2, mic.end(), 0.0f);
    auto engine = std::make_shared<FakeTranscriptionEngine>(
        byChannel(says({{0.2, 1.5, "добрый день"}, {2.6, 3.6, "спасибо"}}, "ru"),
                  says({{0.5, 1.0, "здравствуйте"}}, "ru")));
    SessionMeta meta = recordedMeta();
    // The app id surfaces as "Zoom" in the text transcript.
    meta.source.appId = "us.zoom.xos";
    meta.viewed = false;
    Rig rig({mic, audible(16000 * 4, 0.3f)}, meta, engine);
    // No redactor part is given, so redaction runs on patterns alone and reports only "regex".
    rig.parts.redactPII = true;
    rig.pipeline().transcribeRecorded(rig.folder, "ru", true, {});

    const auto after = rig.meta();
    const auto& t = after.transcript;
    EXPECT_EQ(t.status, Status::ready);
    EXPECT_TRUE(t.completedAt.has_value());
    EXPECT_EQ(t.sttEngine, "whisper");
    EXPECT_EQ(t.sttModel, "vendrix/speech-multi-pack");
    EXPECT_EQ(t.diarizationEngine, "neural");
    EXPECT_FALSE(t.error.has_value());
    ASSERT_TRUE(t.filtered.has_value());
    // One drop in all, the mic segment over silence; the system segment at 0.5–1.0 s is over its
    // tone and is kept.
    EXPECT_EQ(t.filtered->count, 1);
    EXPECT_EQ(t.filtered->silentAudio, 1);
    EXPECT_EQ(t.filtered->doubledClause, 0);
    ASSERT_TRUE(t.redaction.has_value());
    EXPECT_EQ(t.redaction->engines, std::vector<std::string>{"regex"});
    EXPECT_EQ(after.language, "ru");
    EXPECT_EQ(after.durationSeconds, 2); // was 0: the largest turn end, 1.5, rounded away from zero

    const auto text = test::readFile(rig.folder / "transcript.md.txt");
    EXPECT_NE(text.find("Zoom"), std::string::npos);
    EXPECT_NE(text.find(OstrelLocalization::string("transcript.redaction.full", "ru")), std::string::npos);
    const auto timeline = TranscriptJSON::decode(test::readFile(rig.folder / "transcript.json"));
    ASSERT_TRUE(timeline.filteredSegments.has_value());
    EXPECT_EQ(timeline.filteredSegments->at(0).channel, "mic");
    EXPECT_EQ(timeline.filteredSegments->at(0).reason, "silent_audio");
    EXPECT_TRUE(rig.log.contains("pipeline: hallucination filter dropped 1 segment(s): [mic] silent_audio"));
    EXPECT_TRUE(rig.log.contains("pipeline: redaction applied (regex, 0 span(s))"));
    EXPECT_TRUE(rig.log.contains("pipeline: DONE 12.06.2026-10.00-call -> transcript.md.txt (2 speakers)"));
    // Every file the job writes is readable by its owner only.
    for (const char* name : {"transcript.md.txt", "transcript.json", "meta.json"})
        EXPECT_EQ(mode(rig.folder / name), 0600u) << name;
}

TEST(TranscriptionPipeline, MicrophoneDropsAreListedBeforeSystemDrops)
{
    // Each channel is loud for its first second only; a segment at 3 s is
    // over silence on both.
    std::vector<float> mic(16000 * 4, 0.0f), system(16000 * 4, 0.0f);
    // One second of tone at the start of each channel; both 3.0–3.5 s segments fall over silence.
    const auto micTone = audible(16000, 0.1f), systemTone = audible(16000, 0.3f);
    std::copy(micTone.begin(), micTone.end(), mic.begin());
    std::copy(systemTone.begin(), systemTone.end(), system.begin());
    auto engine = std::make_shared<FakeTranscriptionEngine>(
        byChannel(says({{0.1, 0.9, "раз"}, {3.0, 3.5, "мик"}}, "ru"), says({{0.1, 0.9, "два"}, {3.0, 3.5, "сис"}}, "ru")));
    Rig rig({mic, system}, recordedMeta(), engine);
    rig.pipeline().transcribeRecorded(rig.folder, "ru", false, {});
    const auto timeline = TranscriptJSON::decode(test::readFile(rig.folder / "transcript.json"));
    ASSERT_TRUE(timeline.filteredSegments.has_value());
    ASSERT_EQ(timeline.filteredSegments->size(), 2u);
    EXPECT_EQ(timeline.filteredSegments->at(0).channel, "mic");
    EXPECT_EQ(timeline.filteredSegments->at(0).text, "мик");
    // Mic drops are listed first in both the timeline and the log line.
    EXPECT_EQ(timeline.filteredSegments->at(1).channel, "system");
    EXPECT_TRUE(rig.log.contains(
        "pipeline: hallucination filter dropped 2 segment(s): [mic] silent_audio, [system] silent_audio"));
    EXPECT_EQ(rig.meta().transcript.filtered->silentAudio, 2);
}

TEST(TranscriptionPipeline, NothingFilteredWritesNoCountersAndKeepsADuration)
{
    SessionMeta meta = recordedMeta();
    // A preset 77 s is kept although the only turn ends at 1 s.
    meta.durationSeconds = 77;
    auto engine = std::make_shared<FakeTranscriptionEngine>(says({{0, 1, "hello"}}, "en"));
    Rig rig({audible(16000), audible(16000, 0.3f)}, meta, engine);
    rig.pipeline().transcribeRecorded(rig.folder, "auto", false, {});
    const auto after = rig.meta();
    EXPECT_FALSE(after.transcript.filtered.has_value());
    EXPECT_FALSE(after.transcript.redaction.has_value());
    EXPECT_EQ(after.durationSeconds, 77);
    EXPECT_EQ(after.language, "en");
    // With nothing filtered, the key is left out of transcript.json altogether rather than written
    // empty.
    EXPECT_EQ(test::readFile(rig.folder / "transcript.json").find("filtered_segments"), std::string::npos);
    EXPECT_FALSE(rig.log.contains("pipeline: hallucination filter"));
}

TEST(TranscriptionPipeline, UnreadableMetaLeavesTheFolderUntouched)
{
    Rig rig({audible(16000), audible(16000)});
    // An unreadable meta.json stops the job before any log line, engine call or write.
    test::writeFile(rig.folder / "meta.json", "{ not json");
    EXPECT_ANY_THROW(rig.pipeline().transcribeRecorded(rig.folder, "ru", true, {}));
    EXPECT_EQ(test::readFile(rig.folder / "meta.json"), "{ not json");
    EXPECT_FALSE(std::filesystem::exists(rig.folder / "transcript.md.txt"));
    EXPECT_TRUE(rig.log.lines().empty());
    EXPECT_TRUE(rig.engine->calls().empty());
}

TEST(TranscriptionPipeline, ProduceFailureRecord)
{
    FakeTranscriptionScript failing;
    failing.failure = std::make_exception_ptr(OstrelError::modelMissing("whisper"));
    // The failure record is the same with and without diarization, except that a diarizing job
    // names its diarization engine.
    for (bool diarize : {false, true}) {
        Rig rig({audible(16000), audible(16000)}, recordedMeta(), std::make_shared<FakeTranscriptionEngine>(failing));
        EXPECT_THROW(rig.pipeline().transcribeRecorded(rig.folder, "ru", diarize, {}), OstrelError);
        const auto t = rig.meta().transcript;
        EXPECT_EQ(t.status, Status::failed);
        EXPECT_EQ(t.error, "model.missing.whisper");
        EXPECT_EQ(t.sttEngine, "whisper");
        EXPECT_EQ(t.diarizationEngine.has_value(), diarize);
        // A failed job records no speaker count or completion time.
        EXPECT_FALSE(t.speakersCount.has_value());
        EXPECT_FALSE(t.completedAt.has_value());
        EXPECT_TRUE(rig.log.contains("pipeline: FAILED 12.06.2026-10.00-call: [model.missing.whisper]"));
    }
}

// The job tells when its engine is at work on the session's audio: only once
// every model it needs is loaded, the redactor's names model included (a
// model that fails or dies loading is no fault of the session), and until
// its transcript is made or its work failed, before its first write (a death
// among the writes is none either; a session ready before is first marked
// pending by the writer).
namespace {

// Records when the pipeline asks it to load and to redact.
class RecordingRedactor final : public PipelineRedactor {
public:
    // Remembers the language the names model was loaded for.
    void load(const std::string& language) override { loadedFor = language; }
    Output redact(const TranscriptTimeline& timeline) override
    {
        redacted = true;
        // Returns the timeline unchanged, with a summary naming the regex engine.
        return {timeline, {true, {"regex"}, {}}};
    }
    std::optional<std::string> loadedFor;
    bool redacted = false;
};

} // namespace

TEST(TranscriptionPipeline, TheJobIsAtWorkOnItsAudioFromItsModelLoadsToItsFirstWrite)
{
    struct Seen {
        bool working;
        bool engineLoaded;
        bool diarizerLoaded;
        std::optional<std::string> redactorLoadedFor;
        bool redacted;
        size_t engineCalls;
        Status status;
        bool transcriptsWritten;
    };
    enum class Case { succeeds, retranscribed, modelFailsToLoad, engineFails };
    // If a model fails to load, onWorking is never called. Otherwise it is called twice: once
    // after every load, before the first engine call, and once after the transcript is made or the
    // work failed, before anything is written.
    for (const Case c : {Case::succeeds, Case::retranscribed, Case::modelFailsToLoad, Case::engineFails}) {
        SCOPED_TRACE(int(c));
        FakeTranscriptionScript script;
        if (c == Case::engineFails)
            script.failure = std::make_exception_ptr(std::runtime_error("the engine broke"));
        SessionMeta before = recordedMeta();
        // A session already ready before the job; the writer, not the job, marks it pending.
        if (c == Case::retranscribed)
            before.transcript.status = Status::ready;
        Rig rig({audible(16000), audible(16000)}, before, std::make_shared<FakeTranscriptionEngine>(script));
        if (c == Case::modelFailsToLoad)
            rig.engine->failPrewarm(std::make_exception_ptr(OstrelError::modelMissing("whisper")));
        const auto redactor = std::make_shared<RecordingRedactor>();
        rig.parts.redactPII = true;
        rig.parts.redactor = redactor;
        std::vector<Seen> seen;
        // Each call snapshots the models' state, the engine's call count, meta.json's status and
        // whether either transcript file exists.
        rig.parts.onWorking = [&](bool working) {
            seen.push_back({working, rig.engine->loaded(), rig.diarizer->loaded(), redactor->loadedFor,
                            redactor->redacted, rig.engine->calls().size(), rig.meta().transcript.status,
                            std::filesystem::exists(rig.folder / "transcript.md.txt")
                                || std::filesystem::exists(rig.folder / "transcript.json")});
        };
        if (c == Case::succeeds || c == Case::retranscribed)
            rig.pipeline().transcribeRecorded(rig.folder, "ru", true, {});
        else
            EXPECT_ANY_THROW(rig.pipeline().transcribeRecorded(rig.folder, "ru", true, {}));

        if (c == Case::modelFailsToLoad) {
            // A model that fails to load does not count as work on the session's audio.
            EXPECT_TRUE(seen.empty()); // never at work on the audio
            EXPECT_EQ(rig.meta().transcript.status, Status::failed);
            EXPECT_EQ(rig.meta().transcript.error, "model.missing.whisper");
            continue;
        }
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[0].working);
        EXPECT_TRUE(seen[0].engineLoaded);
        EXPECT_TRUE(seen[0].diarizerLoaded);
        // The names model is loaded for the job's language before the job counts as working.
        EXPECT_EQ(seen[0].redactorLoadedFor, std::optional<std::string>("ru")); // the names model too
        EXPECT_EQ(seen[0].engineCalls, 0u); // told before the engine's first call on the audio
        EXPECT_EQ(seen[0].status, before.transcript.status);
        EXPECT_FALSE(seen[1].working);
        EXPECT_EQ(seen[1].redacted, c != Case::engineFails); // the transcript is made...
        EXPECT_EQ(seen[1].status, before.transcript.status); // ...and nothing written yet
        EXPECT_FALSE(seen[1].transcriptsWritten);
        EXPECT_EQ(rig.meta().transcript.status, c == Case::engineFails ? Status::failed : Status::ready);
    }
}

// A thread the kernel refused (its process limit) fails the job with the
// code of a thread shortage, in the reply and in meta.json: not memory, and
// not the library's text.
TEST(TranscriptionPipeline, AThreadTheKernelRefusedIsAShortageWithItsCode)
{
    FakeTranscriptionScript failing;
    // EAGAIN is what thread creation fails with when the process limit is reached; the pipeline
    // turns it into the thread-shortage error.
    failing.failure = std::make_exception_ptr(
        std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"));
    Rig rig({audible(16000), audible(16000)}, recordedMeta(), std::make_shared<FakeTranscriptionEngine>(failing));
    try {
        rig.pipeline().transcribeRecorded(rig.folder, "ru", false, {});
        FAIL();
    } catch (const OstrelError& e) {
        EXPECT_EQ(e, OstrelError::transcriptionThreads());
    }
    EXPECT_EQ(rig.meta().transcript.error, "transcription.threads");
}

TEST(TranscriptionPipeline, ThirdPartyErrorIsRecordedWithoutItsBacktrace)
{
    FakeTranscriptionScript failing;
    // A multi-line third-party message with a stack trace appended.
    failing.failure = std::make_exception_ptr(
        std::runtime_error("shape mismatch\nException raised from forward at model.cpp:12\nframe #0: foo"));
    Rig rig({audible(16000), audible(16000)}, recordedMeta(), std::make_shared<FakeTranscriptionEngine>(failing));
    // The caller gets the original exception type, and meta.json gets only its first line.
    EXPECT_THROW(rig.pipeline().transcribeRecorded(rig.folder, "ru", false, {}), std::runtime_error);
    EXPECT_EQ(rig.meta().transcript.error, "shape mismatch");
}

TEST(TranscriptionPipeline, UnwritableTranscriptJsonIsAFailure)
{
    Rig rig({audible(16000), audible(16000)});
    // A directory at the transcript.json path, with a child so it is not empty, makes that write
    // fail.
    std::filesystem::create_directories(rig.folder / "transcript.json" / "blocker");
    EXPECT_ANY_THROW(rig.pipeline().transcribeRecorded(rig.folder, "ru", false, {}));
    // The text transcript is written before the JSON one, so it exists although the job failed.
    EXPECT_TRUE(std::filesystem::exists(rig.folder / "transcript.md.txt"));
    EXPECT_EQ(rig.meta().transcript.status, Status::failed);
}

TEST(TranscriptionPipeline, CancelledJobRecordsTheCancellationCode)
{
    auto gate = std::make_shared<FakeGate>();
    FakeTranscriptionScript blocked;
    blocked.gate = gate;
    Rig rig({audible(16000), audible(16000)}, recordedMeta(), std::make_shared<FakeTranscriptionEngine>(blocked));
    std::stop_source stop;
    std::exception_ptr error;
    std::thread job([&] {
        try {
            rig.pipeline().transcribeRecorded(rig.folder, "ru", true, stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
    });
    // The cancel comes while the engine call is held at the gate.
    gate->waitForArrivals(1);
    stop.request_stop();
    job.join();
    EXPECT_TRUE(isCancellation(error));
    EXPECT_EQ(rig.meta().transcript.error, "transcription.cancelled");
    EXPECT_EQ(rig.meta().transcript.status, Status::failed);
}

TEST(TranscriptionPipeline, ConcurrentViewedWriteSurvivesTheJob)
{
    auto gate = std::make_shared<FakeGate>();
    FakeTranscriptionScript gated;
    gated.gate = gate;
    gated.segments = {{0, 1, "hello"}};
    Rig rig({audible(16000), audible(16000)}, recordedMeta(), std::make_shared<FakeTranscriptionEngine>(gated));
    std::thread job([&] { rig.pipeline().transcribeRecorded(rig.folder, "en", false, {}); });
    // meta.json is changed only once the job is inside its engine call.
    gate->waitForArrivals(1);
    SessionMetaFile::update(rig.folder, [](SessionMeta& m) { m.viewed = true; });
    gate->open();
    job.join();
    const auto after = rig.meta();
    EXPECT_TRUE(after.viewed);
    EXPECT_EQ(after.transcript.status, Status::ready);
}

// Uses the real stereo loaders on an AAC file with a tone on the left and silence on the right, so
// the silent right channel sends the job down the mic-only path.
TEST(TranscriptionPipeline, RecordedSessionFromARealStereoFile)
{
    // The real loader on a generated file: left speech-like tone, right silent.
    TempDir dir;
    const auto folder = dir / "s";
    std::filesystem::create_directories(folder);
    SessionMetaFile::write(folder, recordedMeta());
    {
        AacFileWriter writer(folder / "source.m4a", {2, 16000, 0, false});
        const auto left = audible(16000 * 6);
        const std::vector<float> right(left.size(), 0.0f);
        const float* planes[] = {left.data(), right.data()};
        writer.write(planes, left.size());
        writer.finish();
    }
    // Log capture starts after the file is written, so it sees only the pipeline's lines.
    LogCapture log;
    TranscriptionPipeline::Parts parts;
    parts.transcription = std::make_shared<FakeTranscriptionEngine>();
    parts.diarization = std::make_shared<FakeDiarizationEngine>();
    parts.loadStereo = AudioLoader::loadStereoChannels16k;
    parts.loadMono = AudioLoader::loadMono16k;
    TranscriptionPipeline pipeline(std::move(parts));
    pipeline.transcribeRecorded(folder, "ru", true, {});
    EXPECT_TRUE(log.contains("pipeline: mic-only (in-room) - diarizing the microphone track"));
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::ready);
}

TEST(TranscriptionPipeline, IsBuiltOnlyWithEveryPart)
{
    Rig rig({audible(16000), audible(16000)});
    const struct {
        const char* missing;
        std::function<void(TranscriptionPipeline::Parts&)> drop;
    } rows[] = {
        {"transcription engine", [](auto& p) { p.transcription.reset(); }},
        {"diarizer", [](auto& p) { p.diarization.reset(); }},
        {"stereo loader", [](auto& p) { p.loadStereo = nullptr; }},
        {"mono loader", [](auto& p) { p.loadMono = nullptr; }},
    };
    for (const auto& row : rows) {
        // Each row drops one part from a copy of the full set, so exactly that part is missing.
        auto parts = rig.parts;
        row.drop(parts);
        EXPECT_THROW(TranscriptionPipeline{parts}, std::invalid_argument) << row.missing;
    }
    EXPECT_NO_THROW(TranscriptionPipeline{rig.parts}); // no redactor: patterns only
}

TEST(TranscriptionPipeline, CountersByReason)
{
    // Every filtered segment here is the same apart from its reason.
    auto seg = [](const char* reason) { return FilteredSegment{0, 1, "x", reason, "mic"}; };
    // No filtered segments give no counters at all, not zeros.
    EXPECT_FALSE(TranscriptionPipeline::counters({}).has_value());
    const auto c = TranscriptionPipeline::counters({seg("silent_audio"), seg("attractor_phrase"), seg("attractor_phrase"),
                                                    seg("periodic_repeat"), seg("periodic_repeat"),
                                                    seg("periodic_repeat"), seg("doubled_clause"), seg("unheard_of")});
    ASSERT_TRUE(c.has_value());
    // 8 in all, while the named reasons sum to 7: "unheard_of" counts toward the total but has no
    // counter of its own.
    EXPECT_EQ(c->count, 8);
    EXPECT_EQ(c->silentAudio, 1);
    EXPECT_EQ(c->attractorPhrase, 2);
    EXPECT_EQ(c->periodicRepeat, 3);
    EXPECT_EQ(c->doubledClause, 1);
    EXPECT_EQ(TranscriptionPipeline::counters({seg("silent_audio")})->doubledClause, 0);
}

namespace {

// Answers a fixed summary, as the service's redactor does when part of it fell back.
class ScriptedRedactor final : public PipelineRedactor {
public:
    explicit ScriptedRedactor(std::vector<std::string> engines) : engines_(std::move(engines)) {}
    // The summary names whatever engines it was built with, regardless of the timeline.
    Output redact(const TranscriptTimeline& timeline) override { return {timeline, {true, engines_, {}}}; }

private:
    std::vector<std::string> engines_;
};

} // namespace

// Only the Russian tagger standing in ("nltagger-ru") makes the note say degraded; the neural
// Russian model and the English tagger both give the full note.
TEST(TranscriptionPipeline, RedactionNoteSaysDegradedWhenTheRussianTaggerStoodIn)
{
    const auto degraded = OstrelLocalization::string("transcript.redaction.degraded", "ru");
    const auto full = OstrelLocalization::string("transcript.redaction.full", "ru");
    ASSERT_NE(degraded, full);
    const struct {
        std::vector<std::string> engines;
        bool degraded;
    } rows[] = {
        {{"regex", "nltagger-ru"}, true},
        {{"regex", "ner-ru"}, false},
        {{"regex", "nltagger-en"}, false},
    };
    for (const auto& row : rows) {
        auto engine = std::make_shared<FakeTranscriptionEngine>(says({{0, 1, "привет"}}, "ru"));
        Rig rig({audible(16000), audible(16000, 0.3f)}, recordedMeta(), engine);
        rig.parts.redactPII = true;
        rig.parts.redactor = std::make_shared<ScriptedRedactor>(row.engines);
        rig.pipeline().transcribeRecorded(rig.folder, "ru", false, {});
        const auto text = test::readFile(rig.folder / "transcript.md.txt");
        EXPECT_EQ(text.find(degraded) != std::string::npos, row.degraded) << row.engines.back();
        EXPECT_EQ(text.find(full) != std::string::npos, !row.degraded) << row.engines.back();
        EXPECT_EQ(rig.meta().transcript.redaction->engines, row.engines);
    }
}

// The transcripts are on disk and only the final meta.json write fails: the
// failure record that follows carries the language and duration they brought.
TEST(TranscriptWriter, FailedFinalWriteRecordsTheKnownLanguageAndDuration)
{
    TempDir dir;
    const auto folder = dir / "s";
    std::filesystem::create_directories(folder);
    SessionMetaFile::write(folder, recordedMeta()); // language "ru", duration 0
    int updates = 0;
    // The first call through the update function throws, so the transcripts are on disk when the
    // job's meta.json write fails; later calls go through.
    TranscriptWriter writer(folder, [&](const std::filesystem::path& f, const std::function<void(SessionMeta&)>& change) {
        if (++updates == 1)
            throw std::runtime_error("No space left on device");
        return SessionMetaFile::update(f, change);
    });
    TranscriptOutputs out;
    out.text = "text";
    out.json = "{}";
    out.record.status = Status::ready;
    out.language = "en";
    out.durationSeconds = 42;
    EXPECT_THROW(writer.write(out), std::runtime_error);
    SessionMeta::Transcript failed;
    failed.status = Status::failed;
    failed.error = "No space left on device";
    // The failure record carries the language and duration from the outputs, since the transcripts
    // that brought them were written.
    writer.recordFailure(failed);
    const auto after = SessionMetaFile::read(folder);
    EXPECT_EQ(after.transcript, failed);
    EXPECT_EQ(after.language, "en");
    EXPECT_EQ(after.durationSeconds, 42);
}

// A failure before the transcripts are written leaves language and duration alone.
TEST(TranscriptWriter, EarlierFailureKeepsTheMetadataAsItWas)
{
    TempDir dir;
    const auto folder = dir / "s";
    // A directory at the transcript.json path makes the write fail before the final meta.json
    // write.
    std::filesystem::create_directories(folder / "transcript.json" / "blocker");
    SessionMetaFile::write(folder, recordedMeta());
    TranscriptWriter writer(folder);
    TranscriptOutputs out;
    out.language = "en";
    out.durationSeconds = 42;
    EXPECT_ANY_THROW(writer.write(out));
    SessionMeta::Transcript failed;
    failed.status = Status::failed;
    writer.recordFailure(failed);
    const auto after = SessionMetaFile::read(folder);
    EXPECT_EQ(after.transcript.status, Status::failed);
    // Language and duration stay as recordedMeta set them.
    EXPECT_EQ(after.language, "ru");
    EXPECT_EQ(after.durationSeconds, 0);
}

namespace {

TranscriptOutputs readyOutputs()
{
    TranscriptOutputs out;
    out.text = "new text";
    out.json = "{}";
    out.record.status = Status::ready;
    out.language = "en";
    out.durationSeconds = 42;
    return out;
}

// The service exits on SIGTERM while the disk is frozen: its exit barrier
// gives up on the job's write group after its bound. Closing the barrier is
// for good, so this runs in a child process (a death test) and reports by its
// exit code: 0 when the writer did not report the group whole.
int gaveUpScenario(const std::filesystem::path& folder)
{
    // inside signals that the writer is in its final meta.json update; release lets that update
    // finish.
    std::promise<void> inside;
    std::promise<void> release;
    auto released = release.get_future().share();
    TranscriptWriter writer(folder, [&](const std::filesystem::path& f, const std::function<void(SessionMeta&)>& change) {
        inside.set_value(); // the final meta.json write: the disk "freezes" here
        released.wait();
        return SessionMetaFile::update(f, change);
    });
    std::promise<int> outcome;
    // The exit codes: 0 when the write threw GaveUp, 1 when it reported the group whole, 2 for any
    // other error, and 3 (below) when the barrier did not give up.
    std::thread job([&] {
        try {
            writer.write(readyOutputs());
            outcome.set_value(1); // reported whole though the exit did not wait for it
        } catch (const ExitBarrier::GaveUp&) {
            outcome.set_value(0);
        } catch (...) {
            outcome.set_value(2);
        }
    });
    inside.get_future().wait();
    // closeAndWait returns false when the 10 ms bound passes with the group still under way.
    if (ExitBarrier::closeAndWait(10ms))
        return 3; // the barrier must give up on the group under way
    // The frozen write is let go only after the barrier has given up, so the writer must notice
    // and throw.
    release.set_value();
    const int result = outcome.get_future().get();
    job.join();
    return result;
}

} // namespace

TEST(TranscriptWriter, AGroupTheExitBarrierGaveUpOnIsNeverReportedWhole)
{
    TempDir dir;
    const auto folder = dir / "s";
    std::filesystem::create_directories(folder);
    SessionMetaFile::write(folder, recordedMeta());
    // The threadsafe style runs the death test in a freshly started process, needed because the
    // scenario starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child with the scenario's code without running destructors or exit handlers.
    EXPECT_EXIT(std::_Exit(gaveUpScenario(folder)), ::testing::ExitedWithCode(0), "");
}

// A session sent again (ready before) says pending while its transcripts are
// replaced: a job cut off between them and meta.json leaves it to be sent
// again, not an old record beside new transcripts.
TEST(TranscriptWriter, ASessionSentAgainIsPendingWhileItsTranscriptsAreReplaced)
{
    // Whatever the status before, it must read pending at the final write and ready after it.
    for (const Status before : {Status::ready, Status::failed, Status::pending}) {
        TempDir dir;
        const auto folder = dir / "s";
        std::filesystem::create_directories(folder);
        SessionMeta meta = recordedMeta();
        meta.transcript.status = before;
        SessionMetaFile::write(folder, meta);
        std::vector<Status> seenAtFinalWrite;
        TranscriptWriter writer(folder, [&](const std::filesystem::path& f, const std::function<void(SessionMeta&)>& change) {
            // Looks only when the text transcript exists, that is, at the final meta.json write,
            // and records the status on disk just before it.
            if (std::filesystem::exists(f / "transcript.md.txt"))
                seenAtFinalWrite.push_back(SessionMetaFile::read(f).transcript.status);
            return SessionMetaFile::update(f, change);
        });
        writer.write(readyOutputs());
        EXPECT_EQ(seenAtFinalWrite, std::vector<Status>{Status::pending}) << int(before);
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, Status::ready);
    }
}
