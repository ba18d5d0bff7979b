// The service's request handling over a real queue and holder with fake
// engines: replies, their order, engine rules, cancellation and callbacks.
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Settings/EngineResolver.hpp"
#include "OstrelPlatform/Media/MediaError.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"
#include "OstrelService/Engines/Fake/FakeDiarizationEngine.hpp"
#include "OstrelService/Engines/Fake/FakeTranscriptionEngine.hpp"
#include "OstrelService/Holder/ModelHolder.hpp"
#include "OstrelService/Queue/TranscriptionQueue.hpp"
#include "OstrelService/Service/IdleExit.hpp"
#include "OstrelService/Service/ServiceImpl.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/Patience.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <system_error>
#include <map>
#include <mutex>

using namespace ostrel;
using ostrel::test::pendingMeta;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kPlenty = 64ull << 30;
// The condition of every request but a session's resent after it was read pending.
constexpr auto always = TranscriptionCondition::always;

// Replies of several requests, in arrival order.
struct Replies {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::optional<std::string>>> got;

    ServiceReply make(const std::string& name)
    {
        return [this, name](std::optional<std::string> text) {
            {
                std::lock_guard g(lock);
                got.emplace_back(name, std::move(text));
            }
            changed.notify_all();
        };
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> waitFor(size_t n)
    {
        std::unique_lock g(lock);
        changed.wait_for(g, test::patience(), [&] { return got.size() >= n; });
        return got;
    }
};

struct RecordingSink : OstrelProgressSink {
    std::mutex lock;
    std::vector<std::string> events;
    void segment(const std::string& text, double, double) override
    {
        std::lock_guard g(lock);
        events.push_back("segment " + text);
    }
    void memoryWait(bool active) override
    {
        std::lock_guard g(lock);
        events.push_back(std::string("memoryWait ") + (active ? "true" : "false"));
    }
};

struct Service {
    test::TempDir dir;
    std::mutex lock;
    int enginesMade = 0;
    std::atomic<uint64_t> available{kPlenty};
    // The settings' switches, as the user sets them.
    std::atomic<bool> redact{false};
    std::atomic<bool> echoCancellation{true};
    FakeTranscriptionScript script;
    SerialQueue idle{"test.idle"};
    std::unique_ptr<ModelHolder> holder;
    TranscriptionQueue queue;
    std::unique_ptr<ServiceImpl> impl;

    // realLoaders: the files are decoded as the service does; else fixed
    // tones. workReturned: the queue's seam between a job's end and its key's.
    explicit Service(bool realLoaders = false, std::function<void()> workReturned = {})
        : queue(std::move(workReturned))
    {
        script.segments = {{0, 1, "hello"}, {1, 2, "world"}};
        ModelHolder::Config c;
        c.makeTranscription = [this](EngineKind) {
            std::lock_guard g(lock);
            ++enginesMade;
            return std::make_shared<FakeTranscriptionEngine>(script);
        };
        c.makeDiarization = [] { return std::make_shared<FakeDiarizationEngine>(); };
        c.loadStereo = [](const std::filesystem::path&) {
            return StereoChannels{test::sine(16000, 16000, 300, 0.3f), test::sine(16000, 16000, 500, 0.3f)};
        };
        c.loadMono = [](const std::filesystem::path&) { return test::sine(16000, 16000, 300, 0.3f); };
        if (realLoaders) {
            c.loadStereo = AudioLoader::loadStereoChannels16k;
            c.loadMono = AudioLoader::loadMono16k;
        }
        c.idleUnloadSeconds = 60;
        c.redactPII = [this] { return redact.load(); };
        c.echoCancellation = [this] { return echoCancellation.load(); };
        MemoryGate gate(
            MemoryGatePolicy::standard(),
            [this] {
                MemorySnapshot s;
                s.availableBytes = available.load();
                return s;
            },
            [this](std::chrono::milliseconds, std::stop_token stop) {
                available = kPlenty; // memory frees up after the first poll
                MemoryGate::sleepCancellably(1ms, stop);
            });
        holder = std::make_unique<ModelHolder>(std::move(c), std::move(gate), idle);
        impl = std::make_unique<ServiceImpl>(*holder, queue);
    }
    ~Service() { queue.waitUntilIdle(); }

    // A job for the session "before" held in its engine by the fake gate:
    // jobs sent after it wait queued until the gate opens.
    void holdTheQueue(Replies& replies)
    {
        if (!script.gate)
            script.gate = std::make_shared<FakeGate>();
        impl->transcribeRecorded(session("before"), "en", "whisper", true, always, nullptr, replies.make("before"));
        script.gate->waitForArrivals(1);
    }

    std::string session(const std::string& name)
    {
        const auto folder = dir / name;
        std::filesystem::create_directories(folder);
        SessionMetaFile::write(folder, pendingMeta());
        return folder.string();
    }
};

TEST(ServiceImpl, EngineValidation)
{
    struct Row {
        const char* engine;
        const char* language;
        std::optional<EngineKind> expected;
    };
    const Row rows[] = {
        {"whisper", "ru", EngineKind::whisper}, {"whisper", "xx", EngineKind::whisper},
        {"gigaam", "ru", EngineKind::gigaam},   {"gigaam", "en", std::nullopt},
        {"gigaam", "RU", std::nullopt},         {"GigaAM", "ru", std::nullopt},
        {"", "ru", std::nullopt},
    };
    for (const auto& row : rows) {
        if (row.expected) {
            EXPECT_EQ(ServiceImpl::validatedEngine(row.engine, row.language), *row.expected);
        } else {
            try {
                ServiceImpl::validatedEngine(row.engine, row.language);
                ADD_FAILURE() << row.engine;
            } catch (const OstrelError& e) {
                EXPECT_EQ(e.code(), "engine.unsupported");
            }
        }
    }
}

// What a peer sends is held to the same rule the application chooses by.
TEST(ServiceImpl, EngineValidationFollowsTheResolversRule)
{
    for (const EngineKind kind : EngineKinds::all) {
        for (const char* language : {"ru", "en", "auto", "", "RU"}) {
            const std::string engine(EngineKinds::rawValue(kind));
            if (EngineResolver::supports(kind, language)) {
                EXPECT_EQ(ServiceImpl::validatedEngine(engine, language), kind) << engine << "/" << language;
            } else {
                EXPECT_THROW(ServiceImpl::validatedEngine(engine, language), OstrelError) << engine << "/" << language;
            }
        }
    }
}

TEST(ServiceImpl, LabelsAndReplyTexts)
{
    EXPECT_EQ(ServiceImpl::label("/lib/12.12.2026-14.36-call"), "12.12.2026-14.36-call");
    EXPECT_EQ(ServiceImpl::label("/lib/12.12.2026-14.36-call//"), "12.12.2026-14.36-call");
    EXPECT_EQ(ServiceImpl::label("/media/talk.final.mp4"), "talk.final.mp4");
    EXPECT_EQ(ServiceImpl::replyText(std::make_exception_ptr(OstrelError::modelMissing("whisper"))),
              "model.missing.whisper");
    EXPECT_EQ(ServiceImpl::replyText(std::make_exception_ptr(OstrelError::transcriptionCancelled())),
              "transcription.cancelled");
    EXPECT_EQ(ServiceImpl::replyText(std::make_exception_ptr(std::runtime_error("disk gone"))), "disk gone");
    const auto undecodable = std::make_exception_ptr(MediaError("talk.wav: Invalid data found when processing input"));
    EXPECT_EQ(ServiceImpl::replyText(undecodable), "audio.unreadable: talk.wav: Invalid data found when processing input");
    const auto notAudio = std::make_exception_ptr(
        MediaError("talk.wav: Invalid data found when processing input", MediaError::Cause::notMedia));
    EXPECT_EQ(ServiceImpl::replyText(notAudio),
              "audio.unreadable: not_audio: talk.wav: Invalid data found when processing input");
    EXPECT_EQ(ServiceImpl::replyText(std::make_exception_ptr(OstrelError::sourceUnreadable("talk.wav: Input/output error"))),
              "source.unreadable: talk.wav: Input/output error");
}

// One key for one session's same work, however the folder is spelt; any
// other work asked of it, or another session, is a key of its own. A folder
// is the one the kernel opens: a link is followed before the `..` after it.
TEST(ServiceImpl, AJobKeyNamesTheSessionAndTheWorkAsked)
{
    test::TempDir dir;
    const std::string lib = (dir / "lib").string();
    for (const char* folder : {"a", "a2", "b", "elsewhere/a"})
        std::filesystem::create_directories(dir / "lib" / folder);
    for (const char* file : {"a/source.mp3", "a/source.mp3e", "a/source.wav", "elsewhere/a/source.mp3"})
        test::writeFile(dir / "lib" / file, "");
    std::filesystem::create_directory_symlink("elsewhere/a", dir / "lib" / "link");
    std::filesystem::create_directory_symlink("a", dir / "lib" / "alias");
    const auto keyOf = [&](bool dropped, const std::string& session, const std::string& source,
                           const std::string& language = "en", const std::string& engine = "whisper",
                           bool diarize = true) {
        return ServiceImpl::jobKey(dropped, lib + session, lib + source, language, engine, diarize);
    };
    const std::string key = keyOf(true, "/a", "/a/source.mp3");
    struct Row {
        const char* name;
        std::string other;
        bool same;
    };
    const Row rows[] = {
        {"trailing slash", keyOf(true, "/a/", "/a/source.mp3"), true},
        {"dot segments", keyOf(true, "/./b/../a", "/a//source.mp3"), true},
        {"through a link to it", keyOf(true, "/alias", "/alias/source.mp3"), true},
        // The kernel's lib/link/../a is lib/elsewhere/a, whatever the text reads.
        {"up from a link", keyOf(true, "/link/../a", "/link/../a/source.mp3"), false},
        {"another folder's source", keyOf(true, "/a", "/link/../a/source.mp3"), false},
        {"missing, read alike", keyOf(true, "/gone/../a", "/a/source.mp3"), false},
        {"recorded", keyOf(false, "/a", "/a/source.mp3"), false},
        {"another source", keyOf(true, "/a", "/a/source.wav"), false},
        {"another language", keyOf(true, "/a", "/a/source.mp3", "ru"), false},
        {"another engine", keyOf(true, "/a", "/a/source.mp3", "en", "gigaam"), false},
        {"no diarization", keyOf(true, "/a", "/a/source.mp3", "en", "whisper", false), false},
        {"another session", keyOf(true, "/a2", "/a/source.mp3"), false},
        // The fields cannot run into each other.
        {"shifted fields", keyOf(true, "/a", "/a/source.mp3e", "n"), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.other == key, row.same) << row.name;
}

// A shortage of memory or threads replies with its own code wherever it came
// from (the allocator, the kernel refusing a thread, libtorch's allocator
// inside our ML layer's text, a model load that met it); other failures keep
// their code or their text.
TEST(ServiceImpl, ShortagesReplyWithTheirOwnCode)
{
    const std::string torchOOM = "DefaultCPUAllocator: can't allocate memory: you tried to allocate 4096 bytes. "
                                 "Error code 12 (Cannot allocate memory)";
    struct Row {
        std::exception_ptr failure;
        std::string reply;
    };
    const Row rows[] = {
        {std::make_exception_ptr(std::bad_alloc()), "transcription.oom"},
        {std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category(), "thread")), "transcription.threads"},
        {std::make_exception_ptr(OstrelError::transcriptionThreads()), "transcription.threads"},
        {std::make_exception_ptr(std::system_error(ENOMEM, std::generic_category(), "mmap")), "transcription.oom"},
        {std::make_exception_ptr(std::runtime_error("prediction failed: " + torchOOM)), "transcription.oom"},
        {std::make_exception_ptr(std::runtime_error("C10 Out of Memory. Trying to allocate 12 bytes")), "transcription.oom"},
        {std::make_exception_ptr(OstrelError::transcriptionModelLoad("cannot load model at /m: " + torchOOM)),
         "transcription.oom"},
        {std::make_exception_ptr(OstrelError::diarizationModelLoad("no such pack")), "diarization.model_load"},
        {std::make_exception_ptr(OstrelError::transcriptionModelLoad("no such pack")), "transcription.model_load"},
        {std::make_exception_ptr(OstrelError::storageFull()), "storage.full"},
        {std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "open")), "open: Permission denied"},
        {std::make_exception_ptr(std::runtime_error("disk gone")), "disk gone"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ServiceImpl::replyText(row.failure), row.reply);
}

// An engine that runs out of memory: the reply and meta.json both say so.
TEST(ServiceImpl, AnEngineOutOfMemoryRepliesAndRecordsTheShortage)
{
    Replies replies;
    Service s;
    s.script.failure = std::make_exception_ptr(std::bad_alloc());
    const auto folder = s.session("big");
    s.impl->transcribeRecorded(folder, "en", "whisper", true, always, nullptr, replies.make("big"));
    EXPECT_EQ(replies.waitFor(1).at(0).second, "transcription.oom");
    EXPECT_EQ(SessionMetaFile::read(folder).transcript.error, std::optional<std::string>("transcription.oom"));
}

// A file that is no audio, imported or as a recording's source: the reply
// names the reason's word and keeps the decoder's text after it, and
// meta.json records the same text (code first) as the reply carries.
TEST(ServiceImpl, AFileThatIsNotAudioRepliesWhyAndMetaRecordsTheSame)
{
    Replies replies;
    Service s(true);
    const auto text = s.dir / "broken.wav";
    test::writeFile(text, "this is a text file, not audio\n");
    const auto imported = s.session("imported");
    const auto copied = std::filesystem::path(imported) / "source.wav";
    std::filesystem::copy_file(text, copied);
    const auto recorded = s.session("recorded");
    std::filesystem::copy_file(text, std::filesystem::path(recorded) / "source.m4a");
    const auto empty = s.session("empty");
    test::writeFile(std::filesystem::path(empty) / "source.mp3", "");
    s.impl->transcribeStreaming(s.session("dropped"), text.string(), "en", "whisper", true, always, nullptr,
                                replies.make("dropped"));
    s.impl->transcribeStreaming(imported, copied.string(), "en", "whisper", true, always, nullptr,
                                replies.make("imported"));
    s.impl->transcribeRecorded(recorded, "en", "whisper", true, always, nullptr, replies.make("recorded"));
    s.impl->transcribeStreaming(empty, (std::filesystem::path(empty) / "source.mp3").string(), "en", "whisper", true,
                                always, nullptr, replies.make("empty"));
    const auto got = replies.waitFor(4);
    ASSERT_EQ(got.size(), 4u);
    const std::map<std::string, std::pair<std::filesystem::path, std::string>> expected{
        {"dropped", {s.dir / "dropped", "audio.unreadable: not_audio: broken.wav: Invalid data found when processing input"}},
        {"imported", {imported, "audio.unreadable: not_audio: source.wav: Invalid data found when processing input"}},
        {"recorded", {recorded, "audio.unreadable: not_audio: source.m4a: Invalid data found when processing input"}},
        {"empty", {empty, "audio.unreadable: empty: source.mp3: the file is empty"}},
    };
    for (const auto& [name, reply] : got) {
        SCOPED_TRACE(name);
        const auto& [folder, wanted] = expected.at(name);
        EXPECT_EQ(reply, wanted);
        const auto error = OstrelError::fromReplyCode(reply.value_or(""));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), OstrelError::Case::audioUnreadable);
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.error, std::optional<std::string>(wanted));
    }
}

TEST(ServiceImpl, RepliesComeInQueueOrderAndGigaamForEnglishLoadsNothing)
{
    Replies replies; // outlives the service, whose queue thread replies
    Service s;
    s.script.delay = 200ms;
    s.impl->transcribeRecorded(s.session("a"), "en", "whisper", true, always, nullptr, replies.make("first"));
    s.impl->transcribeRecorded(s.session("b"), "en", "gigaam", true, always, nullptr, replies.make("second"));
    s.impl->ping(replies.make("ping"));
    const auto got = replies.waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::pair<std::string, std::optional<std::string>>{"ping", "ok"}));
    EXPECT_EQ(got[1], (std::pair<std::string, std::optional<std::string>>{"first", std::nullopt}));
    EXPECT_EQ(got[2], (std::pair<std::string, std::optional<std::string>>{"second", "engine.unsupported"}));
    EXPECT_EQ(s.enginesMade, 1);
    EXPECT_EQ(SessionMetaFile::read(s.dir / "a").transcript.status, SessionMeta::Transcript::Status::ready);
}

TEST(ServiceImpl, PrewarmTakesExactEngineNames)
{
    Replies replies;
    Service s;
    s.impl->prewarm("gigaam", replies.make("gigaam"));
    s.impl->prewarm("GigaAM", replies.make("GigaAM"));
    s.impl->prewarm("nonsense", replies.make("nonsense"));
    const auto got = replies.waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].second, std::nullopt);
    EXPECT_EQ(got[1].second, "engine.unsupported");
    EXPECT_EQ(got[2].second, "engine.unsupported");
}

TEST(ServiceImpl, CancelAllAnswersAtOnceAndEveryQueuedJobRepliesCancelled)
{
    Replies replies;
    Service s;
    s.script.gate = std::make_shared<FakeGate>();
    for (const char* name : {"one", "two", "three"})
        s.impl->transcribeRecorded(s.session(name), "en", "whisper", true, always, nullptr, replies.make(name));
    s.script.gate->waitForArrivals(1); // job one is inside the engine
    s.impl->cancelAll(replies.make("cancelAll"));
    const auto first = replies.waitFor(1);
    EXPECT_EQ(first[0], (std::pair<std::string, std::optional<std::string>>{"cancelAll", std::nullopt}));
    const auto got = replies.waitFor(4);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(got[i].second, "transcription.cancelled") << got[i].first;
    EXPECT_EQ(got[1].first, "one");
    EXPECT_EQ(got[3].first, "three");
    // The queued jobs' sessions are recorded cancelled as the running one's is.
    const std::string running = test::readFile(s.dir / "one" / "meta.json");
    EXPECT_NE(running.find("transcription.cancelled"), std::string::npos) << running;
    for (const char* queued : {"two", "three"})
        EXPECT_EQ(test::readFile(s.dir / queued / "meta.json"), running) << queued;
}

TEST(ServiceImpl, StreamingForwardsSegmentsAndMemoryWaitsToItsSink)
{
    Replies replies;
    Service s;
    s.available = 1; // the first job waits for memory once
    auto sink = std::make_shared<RecordingSink>();
    const auto media = s.dir / "talk.wav";
    test::writeFile(media, "not read: the fake loader answers");
    s.impl->transcribeStreaming(s.session("imp"), media.string(), "en", "whisper", true, always, sink,
                                replies.make("stream"));
    s.impl->transcribeDropped(s.session("imp2"), media.string(), "en", "whisper", true, always, nullptr,
                              replies.make("plain"));
    const auto got = replies.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, std::nullopt);
    EXPECT_EQ(got[1].second, std::nullopt);
    std::lock_guard g(sink->lock);
    EXPECT_EQ(sink->events, (std::vector<std::string>{"memoryWait true", "memoryWait false", "segment hello",
                                                      "segment world"}));
}

// A job that ends before the pipeline logs anything (no meta.json) and one
// whose engine fails: both leave a line with their reason, and the reply keeps
// the free text of a failure that has no code.
TEST(ServiceImpl, EveryFailedJobIsLoggedWithItsReason)
{
    test::LogCapture log;
    Replies replies;
    Service s;
    s.script.failure = std::make_exception_ptr(OstrelError::modelMissing("whisper"));
    const auto missing = s.dir / "no-meta";
    std::filesystem::create_directories(missing);
    s.impl->transcribeRecorded(missing.string(), "en", "whisper", false, always, nullptr, replies.make("no-meta"));
    const auto got = replies.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].second.has_value());
    // The session's own record is gone: its own code, never a model's.
    EXPECT_TRUE(got[0].second->starts_with("session.unreadable: meta.json: ")) << *got[0].second;
    EXPECT_NE(got[0].second->find(missing.string()), std::string::npos) << *got[0].second;
    EXPECT_TRUE(log.contains("service: job no-meta failed: [session.unreadable] meta.json: "));

    s.impl->transcribeRecorded(s.session("broken"), "en", "whisper", false, always, nullptr, replies.make("broken"));
    EXPECT_EQ(replies.waitFor(2).at(1).second, "model.missing.whisper");
    EXPECT_TRUE(log.contains("service: job broken failed: [model.missing.whisper]"));
}

// Each connection's ServiceImpl goes with its link, whether or not its jobs
// have run; a client killed by its time-out right after sending does that.
// The jobs still run and reply into the void. Run in the thread-sanitizer
// build too: the connection's end races the job's start.
TEST(ServiceImpl, JobsOutliveTheConnectionThatSentThem)
{
    Replies replies;
    Service s;
    constexpr int connections = 12;
    for (int i = 0; i < connections; ++i) {
        auto impl = std::make_unique<ServiceImpl>(*s.holder, s.queue);
        const std::string name = "gone-" + std::to_string(i);
        if (i % 3 == 2)
            impl->prewarm("whisper", replies.make(name));
        else
            impl->transcribeRecorded(s.session(name), "en", "whisper", false, always, nullptr, replies.make(name));
    } // gone at once, its job queued or just starting
    const auto got = replies.waitFor(connections);
    ASSERT_EQ(got.size(), size_t(connections));
    for (const auto& [name, reply] : got)
        EXPECT_EQ(reply, std::nullopt) << name << ": " << reply.value_or("");
}

namespace {

// How often the pipeline began a job for the session folder named `name`.
size_t pipelineStarts(const test::LogCapture& log, const std::string& name)
{
    size_t starts = 0;
    for (const auto& line : log.lines())
        if (line.find("pipeline: start ") != std::string::npos && line.find(" " + name) != std::string::npos)
            ++starts;
    return starts;
}

// A sink that also hears when the engine is at work on the request's audio.
struct WorkSink : RecordingSink {
    void jobStarted() override
    {
        std::lock_guard g(lock);
        events.push_back("started");
    }
    void jobFinished() override
    {
        std::lock_guard g(lock);
        events.push_back("finished");
    }
};

} // namespace

// A second request for work the service holds (a new launch of the
// application resuming a session whose job the one before left running):
// one job runs and both requests hear it. Other work for the same session,
// or the same work for another, is a job of its own. So is the same work
// asked after the user changed a setting that changes what a job writes,
// of a job that read the setting before (it would answer with a transcript
// made the old way); a job still queued reads it as it begins, so the
// request follows it.
TEST(ServiceImpl, ARequestForWorkTheServiceHoldsFollowsThatJob)
{
    // A switch the user changes between the two requests.
    enum class Change { none, redactOn, echoOff };
    struct Row {
        const char* name;
        bool whileRunning; // else while queued behind another session's job
        const char* engine;
        const char* language;
        bool sameSession;
        bool follows;
        Change change = Change::none;
    };
    const Row rows[] = {
        {"same work, running", true, "whisper", "en", true, true},
        {"same work, queued", false, "whisper", "en", true, true},
        {"another engine", true, "gigaam", "ru", true, false},
        {"another language", true, "whisper", "ru", true, false},
        {"another session", true, "whisper", "en", false, false},
        {"redaction switched on, running", true, "whisper", "en", true, false, Change::redactOn},
        {"echo cleanup switched off, running", true, "whisper", "en", true, false, Change::echoOff},
        {"redaction switched on, queued", false, "whisper", "en", true, true, Change::redactOn},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::LogCapture log;
        Replies replies;
        Service s;
        s.script.gate = std::make_shared<FakeGate>();
        if (!row.whileRunning)
            s.holdTheQueue(replies);
        const auto folder = s.session("call");
        auto first = std::make_shared<WorkSink>();
        s.impl->transcribeRecorded(folder, "en", "whisper", true, always, first, replies.make("first"));
        s.script.gate->waitForArrivals(1); // the first job (or the one before it) is in its engine
        s.redact = row.change == Change::redactOn;
        s.echoCancellation = row.change != Change::echoOff;
        const auto second = row.sameSession ? folder + "/" : s.session("other");
        ServiceImpl relaunched(*s.holder, s.queue); // another connection: the application started again
        auto late = std::make_shared<WorkSink>();
        relaunched.transcribeRecorded(second, row.language, row.engine, true, always, late,
                                      replies.make("second"));
        s.script.gate->open();
        const auto got = replies.waitFor(row.whileRunning ? 2 : 3);
        ASSERT_EQ(got.size(), row.whileRunning ? 2u : 3u);
        for (const auto& [name, reply] : got)
            EXPECT_EQ(reply, std::nullopt) << name;
        EXPECT_EQ(log.contains("follows the same session's job"), row.follows);
        EXPECT_EQ(pipelineStarts(log, "call"), row.follows || !row.sameSession ? 1u : 2u);
        // The last job the session had ran with the switch as the user left it.
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.redaction.has_value(), row.change == Change::redactOn);
        std::lock_guard g(first->lock), h(late->lock);
        EXPECT_EQ(first->events, (std::vector<std::string>{"started", "finished"}));
        // Whether it joined at once or later, it hears the engine at work and done.
        EXPECT_EQ(late->events, (std::vector<std::string>{"started", "finished"}));
    }
}

// A session sent again because it was read pending, whose transcript another
// job has ended since (the user may have edited it): the request is answered
// with that end and nothing is written. Sent without the condition, as a
// re-transcription is, it runs.
TEST(ServiceImpl, ASessionEndedSinceItWasReadPendingIsAnsweredWithThatEnd)
{
    using Status = SessionMeta::Transcript::Status;
    struct Row {
        const char* name;
        Status status;
        std::optional<std::string> error;
        TranscriptionCondition condition;
        std::optional<std::string> reply;
        bool runs;
    };
    const Row rows[] = {
        {"ready", Status::ready, std::nullopt, TranscriptionCondition::whilePending, std::nullopt, false},
        {"failed", Status::failed, "audio.unreadable: empty: source.mp3: the file is empty",
         TranscriptionCondition::whilePending, "audio.unreadable: empty: source.mp3: the file is empty", false},
        {"cancelled", Status::failed, "transcription.cancelled", TranscriptionCondition::whilePending,
         "transcription.cancelled", false},
        {"failed without a reason", Status::failed, std::nullopt, TranscriptionCondition::whilePending,
         "transcription.failed", false},
        {"still pending", Status::pending, std::nullopt, TranscriptionCondition::whilePending, std::nullopt, true},
        {"ready, re-transcribed", Status::ready, std::nullopt, TranscriptionCondition::always, std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::LogCapture log;
        Replies replies;
        Service s;
        const auto folder = s.session("ended");
        SessionMetaFile::update(folder, [&](SessionMeta& meta) {
            meta.transcript.status = row.status;
            meta.transcript.error = row.error;
        });
        const std::string edited = "Edited by hand after the first end.\n";
        test::writeFile(std::filesystem::path(folder) / "transcript.md.txt", edited);
        const std::string metaBefore = test::readFile(std::filesystem::path(folder) / "meta.json");
        auto sink = std::make_shared<RecordingSink>();
        s.impl->transcribeRecorded(folder, "en", "whisper", true, row.condition, sink, replies.make("resent"));
        const auto got = replies.waitFor(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].second, row.reply);
        EXPECT_EQ(pipelineStarts(log, "ended"), row.runs ? 1u : 0u);
        if (!row.runs) {
            EXPECT_EQ(test::readFile(std::filesystem::path(folder) / "transcript.md.txt"), edited);
            EXPECT_EQ(test::readFile(std::filesystem::path(folder) / "meta.json"), metaBefore);
        }
    }
}

// A job held for a request sent because the session was read pending (an
// earlier launch's resumption), then asked for by one that wants the work
// whatever the record says (the user's re-transcription of the now ready
// session): the work runs, whichever of the two came first. Only when every
// request was conditional does the record's end answer them all.
TEST(ServiceImpl, AJobRunsWhenAnyRequestItAnswersWantsTheWork)
{
    using C = TranscriptionCondition;
    struct Row {
        const char* name;
        C first;
        C second;
        bool runs;
    };
    const Row rows[] = {
        {"resumed, then re-transcribed", C::whilePending, C::always, true},
        {"re-transcribed, then resumed", C::always, C::whilePending, true},
        {"resumed twice", C::whilePending, C::whilePending, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::LogCapture log;
        Replies replies;
        Service s;
        s.holdTheQueue(replies); // both requests meet the asked session's job queued
        const auto folder = s.session("asked");
        SessionMetaFile::update(folder, [](SessionMeta& meta) { meta.transcript.status = SessionMeta::Transcript::Status::ready; });
        s.impl->transcribeRecorded(folder, "en", "whisper", true, row.first, nullptr, replies.make("first"));
        ServiceImpl relaunched(*s.holder, s.queue);
        relaunched.transcribeRecorded(folder, "en", "whisper", true, row.second, nullptr, replies.make("second"));
        EXPECT_TRUE(log.contains("follows the same session's job"));
        s.script.gate->open();
        const auto got = replies.waitFor(3);
        ASSERT_EQ(got.size(), 3u);
        for (const auto& [name, reply] : got)
            EXPECT_EQ(reply, std::nullopt) << name;
        EXPECT_EQ(pipelineStarts(log, "asked"), row.runs ? 1u : 0u);
    }
}

// A request that comes once the job of its key has replied, while the queue
// has not yet let go of the key (held there by the queue's seam), asked after
// that work was done: it is a job of its own, never handed the old reply.
TEST(ServiceImpl, ARequestMadeAfterAJobRepliedIsNewWork)
{
    struct Seam {
        std::mutex lock;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
    } seam;
    const auto held = [&seam] {
        std::unique_lock g(seam.lock);
        if (seam.released)
            return;
        seam.holding = true;
        seam.changed.notify_all();
        seam.changed.wait(g, [&] { return seam.released; });
    };
    const auto release = [&seam] {
        {
            std::lock_guard g(seam.lock);
            seam.released = true;
        }
        seam.changed.notify_all();
    };
    test::LogCapture log;
    Replies replies;
    Service s(false, held);
    // Before the service waits for its queue, whatever the test found.
    const std::unique_ptr<void, std::function<void(void*)>> releasedAtEnd(&seam, [&](void*) { release(); });
    const auto folder = s.session("again");
    s.impl->transcribeRecorded(folder, "en", "whisper", true, always, nullptr, replies.make("first"));
    {
        std::unique_lock g(seam.lock);
        ASSERT_TRUE(seam.changed.wait_for(g, test::patience(), [&] { return seam.holding; }));
    }
    ASSERT_EQ(replies.waitFor(1).size(), 1u); // the first job has replied and holds its key
    ServiceImpl relaunched(*s.holder, s.queue);
    relaunched.transcribeRecorded(folder, "en", "whisper", true, always, nullptr, replies.make("second"));
    release();
    const auto got = replies.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (std::pair<std::string, std::optional<std::string>>{"second", std::nullopt}));
    EXPECT_FALSE(log.contains("follows the same session's job"));
    EXPECT_EQ(pipelineStarts(log, "again"), 2u);
}

// Two session folders whose names read alike once `..` is taken from the
// text (lib/link/../s, where link leads to d1/inner, and lib/s) are two
// folders to the kernel: each request is a job of its own and each session is made.
TEST(ServiceImpl, FoldersAreTheOnesTheKernelOpensNotTheirSpelling)
{
    test::LogCapture log;
    Replies replies;
    Service s;
    s.script.gate = std::make_shared<FakeGate>();
    const auto throughLink = s.session("lib/d1/s");
    const auto plain = s.session("lib/s");
    std::filesystem::create_directories(s.dir / "lib" / "d1" / "inner");
    std::filesystem::create_directory_symlink("d1/inner", s.dir / "lib" / "link");
    s.impl->transcribeRecorded((s.dir / "lib" / "link" / ".." / "s").string(), "en", "whisper", true, always,
                               nullptr, replies.make("through the link"));
    s.script.gate->waitForArrivals(1);
    ServiceImpl other(*s.holder, s.queue);
    other.transcribeRecorded(plain, "en", "whisper", true, always, nullptr, replies.make("plain"));
    s.script.gate->open();
    const auto got = replies.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& [name, reply] : got)
        EXPECT_EQ(reply, std::nullopt) << name;
    EXPECT_FALSE(log.contains("follows the same session's job"));
    for (const auto& folder : {throughLink, plain})
        EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::ready) << folder;
}

TEST(IdleExit, ExitsAfterTheDelayWhenNoClientEverCame)
{
    ManualExecutor executor;
    int exits = 0;
    IdleExit idle(executor, 120s, [&] { ++exits; });
    idle.start();
    executor.advance(119s);
    EXPECT_EQ(exits, 0);
    executor.advance(1s);
    EXPECT_EQ(exits, 1);
}

// A delay shorter than a starting client may take to connect on a busy
// machine: the service it started waits for it, and the short delay
// counts from its leaving.
TEST(IdleExit, AFreshServiceWaitsForItsFirstClientBeyondAShortDelay)
{
    ManualExecutor executor;
    int exits = 0;
    IdleExit idle(executor, 5ms, [&] { ++exits; });
    idle.start();
    executor.advance(IdleExit::firstClientWait - 1ms);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(idle.connectionOpened());
    idle.connectionClosed();
    executor.advance(4ms);
    EXPECT_EQ(exits, 0);
    executor.advance(1ms);
    EXPECT_EQ(exits, 1);

    IdleExit unreached(executor, 5ms, [&] { ++exits; });
    unreached.start();
    executor.advance(IdleExit::firstClientWait);
    EXPECT_EQ(exits, 2) << "a service no client reaches still ends";
}

// A start-up slower than the delay: the clock starts only once the service listens.
TEST(IdleExit, NothingIsArmedBeforeTheServiceListens)
{
    ManualExecutor executor;
    int exits = 0;
    IdleExit idle(executor, 120s, [&] { ++exits; });
    executor.advance(600s);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(idle.connectionOpened()); // a client that waited in the backlog
    idle.start();
    executor.advance(600s);
    EXPECT_EQ(exits, 0);
    idle.connectionClosed();
    executor.advance(120s);
    EXPECT_EQ(exits, 1);
}

TEST(IdleExit, ExitsOnlyAfterTheLastClientLeftForTheWholeDelay)
{
    ManualExecutor executor;
    int exits = 0;
    IdleExit idle(executor, 120s, [&] { ++exits; });
    idle.start();
    idle.connectionOpened();
    idle.connectionOpened();
    idle.connectionClosed();
    executor.advance(200s);
    EXPECT_EQ(exits, 0); // one client is still there
    idle.connectionClosed();
    executor.advance(60s);
    idle.connectionOpened(); // back within the delay: disarmed
    executor.advance(200s);
    EXPECT_EQ(exits, 0);
    idle.connectionClosed();
    executor.advance(119s);
    EXPECT_EQ(exits, 0);
    executor.advance(1s);
    EXPECT_EQ(exits, 1);
}

// Once the exit has begun no link is let in: the client reaches a fresh service.
TEST(IdleExit, AConnectionAfterTheExitBeganIsRefused)
{
    ManualExecutor executor;
    int exits = 0;
    std::optional<bool> admittedDuringExit;
    IdleExit* self = nullptr;
    IdleExit idle(executor, 120s, [&] {
        ++exits;
        admittedDuringExit = self->connectionOpened();
    });
    self = &idle;
    idle.start();
    executor.advance(120s);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(admittedDuringExit, std::optional<bool>(false));
    EXPECT_FALSE(idle.connectionOpened());
    idle.connectionClosed(); // nothing re-arms an exit under way
    executor.advance(600s);
    EXPECT_EQ(exits, 1);
}

// The timer runs before the accept thread has let in a client the kernel
// took for the service (a loaded machine): the exit waits for that client,
// and comes once it has gone.
TEST(IdleExit, AClientWaitingInTheBacklogHoldsTheExit)
{
    ManualExecutor executor;
    int exits = 0;
    bool waiting = true;
    IdleExit idle(executor, 120s, [&] { ++exits; }, [&] { return waiting; });
    idle.start();
    executor.advance(600s);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(idle.connectionOpened());
    waiting = false;
    idle.connectionClosed();
    executor.advance(119s);
    EXPECT_EQ(exits, 0);
    executor.advance(1s);
    EXPECT_EQ(exits, 1);
}

} // namespace
