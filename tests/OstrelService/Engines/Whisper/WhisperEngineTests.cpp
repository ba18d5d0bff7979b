// The Whisper adapter over a fake component: loading, options, windows,
// trimming, language and failure mapping.
#include "OstrelCore/Concurrency/ThreadBudget.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelPlatform/Whisper/WhisperLanes.hpp"
#include "OstrelPlatform/Whisper/WhisperParamsMapping.hpp"
#include "OstrelPlatform/Whisper/WhisperTeamCores.hpp"
#include "OstrelService/Engines/Whisper/WhisperEngine.hpp"
#include "Support/Patience.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

using namespace ostrel;

namespace {

struct FakeCalls {
    std::mutex lock;
    int created = 0;
    int unloaded = 0;
    std::vector<WhisperDecodingOptions> options;
    std::vector<size_t> windowSizes;
    std::vector<std::vector<std::pair<size_t, size_t>>> stretches; // each call's
};

// Answers each window with the scripted results (the same for every window).
class FakeRecognizer : public WhisperRecognizer {
public:
    FakeRecognizer(std::shared_ptr<FakeCalls> calls, std::vector<WhisperResult> results,
                   std::function<void(std::stop_token)> during = {})
        : calls_(std::move(calls)), results_(std::move(results)), during_(std::move(during))
    {
    }
    std::vector<WhisperResult> transcribe(std::span<const float> samples, std::span<const WhisperStretch> stretches,
                                          const WhisperDecodingOptions& options,
                                          const WhisperSegmentsCallback& onSegments, std::stop_token stop) override
    {
        {
            std::lock_guard g(calls_->lock);
            calls_->options.push_back(options);
            calls_->windowSizes.push_back(samples.size());
            auto& cut = calls_->stretches.emplace_back();
            for (const auto& s : stretches)
                cut.emplace_back(s.from, s.to);
        }
        if (during_)
            during_(stop);
        for (const auto& r : results_)
            if (onSegments)
                onSegments(r.segments);
        return results_;
    }
    void unloadModels() override
    {
        std::lock_guard g(calls_->lock);
        ++calls_->unloaded;
    }

private:
    std::shared_ptr<FakeCalls> calls_;
    std::vector<WhisperResult> results_;
    std::function<void(std::stop_token)> during_;
};

class WhisperEngineTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path models = dir / "models";
    std::string dirName = ModelCatalog::spec(EngineKind::whisper).dirName;
    std::shared_ptr<FakeCalls> calls = std::make_shared<FakeCalls>();

    void installPack()
    {
        for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
            test::writeFile(models / dirName / marker, "x");
    }

    WhisperEngine engine(std::vector<WhisperResult> results, std::function<void(std::stop_token)> during = {})
    {
        return WhisperEngine(dirName, models, models / dirName,
                             [calls = calls, results, during](const WhisperConfig& config) {
                                 EXPECT_EQ(config.modelFolder.filename(), ModelCatalog::spec(EngineKind::whisper).dirName);
                                 EXPECT_FALSE(config.download);
                                 std::lock_guard g(calls->lock);
                                 ++calls->created;
                                 return std::make_unique<FakeRecognizer>(calls, results, during);
                             });
    }
};

std::vector<float> seconds(double s) { return std::vector<float>(size_t(s * 16000), 0.01f); }

TEST_F(WhisperEngineTest, MissingPackFailsBeforeAnythingLoads)
{
    auto e = engine({});
    try {
        e.transcribe(seconds(1), "ru", std::stop_token{});
        FAIL();
    } catch (const OstrelError& error) {
        EXPECT_EQ(error.code(), "model.missing.whisper");
    }
    EXPECT_EQ(calls->created, 0);
}

TEST_F(WhisperEngineTest, FailedLoadIsReportedAndTriedAgain)
{
    installPack();
    int attempts = 0;
    WhisperEngine e(dirName, models, std::nullopt, [&](const WhisperConfig&) -> std::unique_ptr<WhisperRecognizer> {
        if (++attempts == 1)
            throw std::runtime_error("bad tensor");
        return nullptr;
    });
    test::LogCapture log;
    try {
        e.prewarm(std::stop_token{});
        FAIL();
    } catch (const OstrelError& error) {
        EXPECT_EQ(error, OstrelError::transcriptionModelLoad("bad tensor"));
    }
    EXPECT_TRUE(log.contains("whisper: model load FAILED: bad tensor"));
    try {
        e.transcribe(seconds(1), "ru", std::stop_token{});
        FAIL();
    } catch (const OstrelError& error) {
        EXPECT_EQ(error, OstrelError::transcriptionModelLoad("nil after load"));
    }
    EXPECT_EQ(attempts, 2);
}

// The log says what loading is here: the model's folder, no step this
// build does not take (it compiles nothing and warms nothing up).
TEST_F(WhisperEngineTest, TheLogSaysWhatLoadingDoes)
{
    installPack();
    auto e = engine({});
    test::LogCapture log;
    e.prewarm(std::stop_token{});
    EXPECT_TRUE(log.contains("whisper: loading the model in " + (models / dirName).string()));
    for (const char* claim : {"ANE", "compiles", "prewarming"})
        EXPECT_FALSE(log.contains(claim)) << claim;
}

TEST_F(WhisperEngineTest, LanguageRules)
{
    installPack();
    struct Row {
        std::string request;
        std::vector<WhisperResult> results;
        std::optional<std::string> passed;
        bool detect;
        std::string output;
    };
    const WhisperResult de{{{0, 1, "hallo"}}, "de"};
    const Row rows[] = {
        {"auto", {de}, std::nullopt, true, "de"},
        {"auto", {}, std::nullopt, true, "en"},
        {"auto", {WhisperResult{{}, ""}}, std::nullopt, true, "en"},
        {"Auto", {de}, "Auto", false, "Auto"},
        {"ru", {de}, "ru", false, "ru"},
    };
    for (const auto& row : rows) {
        calls->options.clear();
        auto e = engine(row.results);
        const auto out = e.transcribe(seconds(1), row.request, std::stop_token{});
        ASSERT_EQ(calls->options.size(), 1u);
        EXPECT_EQ(calls->options[0].language, row.passed) << row.request;
        EXPECT_EQ(calls->options[0].detectLanguage, row.detect) << row.request;
        EXPECT_EQ(out.language, row.output) << row.request;
    }
}

TEST_F(WhisperEngineTest, BlankTextsReachNeitherCallbackNorOutputAndTextsAreTrimmed)
{
    installPack();
    auto e = engine({WhisperResult{{{0, 1, "  \n "}, {1, 2, " Привет, мир\n"}, {2, 3, "\u00A0"}, {2.5f, 29, "padding"}}, "ru"}});
    std::vector<Segment> streamed;
    const auto out = e.transcribe(seconds(3), "ru", [&](const Segment& s) { streamed.push_back(s); }, std::stop_token{});
    // Times past the window's audio (3 s here) are clamped to it.
    const std::vector<Segment> expected{{1, 2, "Привет, мир"}, {2.5, 3, "padding"}};
    EXPECT_EQ(out.segments, expected);
    EXPECT_EQ(streamed, expected);
}

// whisper.cpp seeks through long audio itself, as its own tool does: one
// call with every sample, times as it stamps them, clamped to the audio.
TEST_F(WhisperEngineTest, LongAudioGoesWholeToTheComponent)
{
    installPack();
    auto e = engine({WhisperResult{{{0.5f, 1.0f, "x"}, {38.5f, 41.0f, "y"}}, "en"}});
    std::vector<Segment> streamed;
    const auto out = e.transcribe(seconds(40), "en", [&](const Segment& s) { streamed.push_back(s); }, std::stop_token{});
    EXPECT_EQ(calls->windowSizes, std::vector<size_t>{640000u});
    EXPECT_EQ(out.segments, (std::vector<Segment>{{0.5, 1.0, "x"}, {38.5, 40.0, "y"}}));
    EXPECT_EQ(streamed, out.segments);
}

// The call is cut in as few stretches of at most five minutes as it can
// be, of near equal length, each at the quietest 10 ms within 15 s of the
// even cut, so the component may decode them side by side and they end
// together; together they hold every sample once.
TEST_F(WhisperEngineTest, LongAudioIsCutInStretchesAtQuietPlaces)
{
    constexpr size_t minute = 60 * 16000;
    struct Case {
        const char* name;
        size_t samples;
        std::vector<size_t> quietAt; // a silent 10 ms block starts there
        std::vector<std::pair<size_t, size_t>> expected;
    };
    const Case cases[] = {
        {"five minutes: one stretch", 5 * minute, {}, {{0, 5 * minute}}},
        {"eleven minutes, quiet near each third", 11 * minute, {215 * 16000, 450 * 16000},
         {{0, 215 * 16000}, {215 * 16000, 450 * 16000}, {450 * 16000, 11 * minute}}},
        {"quiet beyond 15 s of the even cut is no cut", 6 * minute, {100 * 16000, 175 * 16000, 290 * 16000},
         {{0, 175 * 16000}, {175 * 16000, 6 * minute}}},
    };
    for (const auto& c : cases) {
        std::vector<float> audio(c.samples);
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = i % 2 ? 0.3f : -0.3f;
        for (const size_t at : c.quietAt)
            std::fill_n(audio.begin() + std::ptrdiff_t(at), 160, 0.0f);
        const auto stretches = WhisperEngine::stretchesOf(audio);
        std::vector<std::pair<size_t, size_t>> got;
        for (const auto& s : stretches)
            got.emplace_back(s.from, s.to);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    installPack();
    auto e = engine({});
    e.transcribe(std::vector<float>(11 * minute, 0.1f), "en", std::stop_token{});
    ASSERT_EQ(calls->stretches.size(), 1u);
    EXPECT_EQ(calls->stretches[0].size(), 3u);
    EXPECT_EQ(calls->stretches[0].back().second, 11 * minute);
}

TEST_F(WhisperEngineTest, AudioShorterThanAFrameIsNotTranscribed)
{
    installPack();
    auto e = engine({WhisperResult{{{0, 1, "x"}}, "de"}});
    for (const size_t n : {size_t(0), size_t(319)}) {
        const auto out = e.transcribe(std::vector<float>(n, 0.1f), "auto", std::stop_token{});
        EXPECT_TRUE(out.segments.empty()) << n;
        EXPECT_EQ(out.language, "en") << n;
    }
    EXPECT_TRUE(calls->windowSizes.empty());
    e.transcribe(std::vector<float>(320, 0.1f), "auto", std::stop_token{});
    EXPECT_EQ(calls->windowSizes, std::vector<size_t>{320u});
}

TEST_F(WhisperEngineTest, TheThreadsShareBecomesTheWorkerCount)
{
    installPack();
    auto e = engine({WhisperResult{{{0, 1, "x"}}, "en"}});
    e.transcribe(seconds(1), "en", std::stop_token{});
    ThreadBudget::setShareForThisThread(6);
    e.transcribe(seconds(1), "en", std::stop_token{});
    ThreadBudget::setShareForThisThread(0);
    ASSERT_EQ(calls->options.size(), 2u);
    EXPECT_EQ(calls->options[0].concurrentWorkerCount, WhisperDecodingOptions{}.concurrentWorkerCount);
    EXPECT_EQ(calls->options[1].concurrentWorkerCount, 6);
}

TEST_F(WhisperEngineTest, CancellationBecomesTheCancellationCode)
{
    installPack();
    auto e = engine({}, [](std::stop_token) { throw WhisperCancelled(); });
    try {
        e.transcribe(seconds(1), "en", std::stop_token{});
        FAIL();
    } catch (const OstrelError& error) {
        EXPECT_EQ(error.code(), "transcription.cancelled");
    }
    auto failing = engine({}, [](std::stop_token) { throw std::runtime_error("decoder exploded"); });
    try {
        failing.transcribe(seconds(1), "en", std::stop_token{});
        FAIL();
    } catch (const OstrelError& error) {
        EXPECT_EQ(error, OstrelError::transcriptionModelLoad("decoder exploded"));
    }
}

// A thread the kernel refuses inside the component (a full pids cgroup,
// TasksMax) or memory running out, while the model loads or while it
// transcribes: the shortage's own code, as every engine reports it; any other
// failure stays the component's. The component's text stays in the log.
TEST_F(WhisperEngineTest, AShortageOfThreadsOrMemoryIsToldAsSuch)
{
    installPack();
    struct Row {
        const char* name;
        std::function<void()> fail;
        OstrelError expected;
        const char* logged;
    };
    const Row rows[] = {
        {"kernel refuses a thread", [] { throw std::system_error(EAGAIN, std::generic_category()); },
         OstrelError::transcriptionThreads(), "Resource temporarily unavailable"},
        {"allocator", [] { throw std::bad_alloc(); }, OstrelError::transcriptionOOM(), "std::bad_alloc"},
        {"other failure", [] { throw std::runtime_error("decoder exploded"); },
         OstrelError::transcriptionModelLoad("decoder exploded"), "decoder exploded"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool whileLoading : {true, false}) {
            SCOPED_TRACE(whileLoading ? "loading" : "transcribing");
            test::LogCapture log;
            WhisperEngine e(dirName, models, std::nullopt,
                            [&](const WhisperConfig&) -> std::unique_ptr<WhisperRecognizer> {
                                if (whileLoading)
                                    row.fail();
                                return std::make_unique<FakeRecognizer>(calls, std::vector<WhisperResult>{},
                                                                        [&](std::stop_token) { row.fail(); });
                            });
            try {
                e.transcribe(seconds(1), "en", std::stop_token{});
                ADD_FAILURE() << "no failure";
            } catch (const OstrelError& error) {
                EXPECT_EQ(error, row.expected);
            }
            EXPECT_TRUE(log.contains(row.logged));
        }
    }
}

TEST_F(WhisperEngineTest, UnloadReleasesAndTheNextCallLoadsAgain)
{
    installPack();
    auto e = engine({});
    e.prewarm(std::stop_token{});
    e.prewarm(std::stop_token{});
    EXPECT_EQ(calls->created, 1);
    e.unload();
    e.unload();
    EXPECT_EQ(calls->unloaded, 1);
    e.transcribe(seconds(1), "en", std::stop_token{});
    EXPECT_EQ(calls->created, 2);
}

// A sibling takes the model its engine loaded, and its call runs while the
// engine's does (each call below waits for the other to be inside); the
// model is freed when the last of them lets go, never under a running call.
TEST_F(WhisperEngineTest, ASiblingSharesTheModelAndRunsBesideItsEngine)
{
    installPack();
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    bool met = true;
    auto e = engine({WhisperResult{{{0, 1, "hello"}}, "en"}}, [&](std::stop_token) {
        std::unique_lock guard(lock);
        ++inside;
        changed.notify_all();
        met = changed.wait_for(guard, test::patience(), [&] { return inside == 2; }) && met;
    });
    const auto sibling = e.makeSibling();
    ASSERT_TRUE(sibling);
    auto system = std::async(std::launch::async, [&] { return sibling->transcribe(seconds(1), "en", {}); });
    const auto mic = e.transcribe(seconds(1), "en", {});
    EXPECT_EQ(system.get(), mic);
    EXPECT_TRUE(met) << "the calls ran one after the other";
    EXPECT_EQ(calls->created, 1);

    e.unload();
    EXPECT_EQ(calls->unloaded, 0);
    inside = 1; // the sibling's call alone
    EXPECT_EQ(sibling->transcribe(seconds(1), "en", {}), mic);
    sibling->unload();
    EXPECT_EQ(calls->unloaded, 1);
    EXPECT_EQ(calls->created, 1);
}

TEST(WhisperParamsMapping, OptionsLandOnWhisperCppFields)
{
    test::TempEnvironment env;
    env.set("OSTREL_WHISPER_THREADS", std::nullopt);
    const auto autoParams = mapWhisperOptions(WhisperEngine::decodingOptions("auto"), 8);
    EXPECT_EQ(autoParams.language, "auto");
    EXPECT_FALSE(autoParams.detectLanguage); // true would stop after detection
    EXPECT_EQ(autoParams.threads, 4);
    EXPECT_EQ(autoParams.bestOf, 5);
    EXPECT_FLOAT_EQ(autoParams.temperature, 0);
    EXPECT_FLOAT_EQ(autoParams.temperatureInc, 0.2f);
    EXPECT_FLOAT_EQ(autoParams.entropyThreshold, 2.4f);
    EXPECT_FLOAT_EQ(autoParams.logprobThreshold, -1.0f);
    EXPECT_FLOAT_EQ(autoParams.noSpeechThreshold, 0.6f);
    EXPECT_FALSE(autoParams.translate);
    EXPECT_FALSE(autoParams.noTimestamps);
    EXPECT_TRUE(autoParams.tokenTimestamps);
    EXPECT_TRUE(autoParams.suppressBlank);
    EXPECT_FALSE(autoParams.printSpecial);
    EXPECT_TRUE(autoParams.noContext); // no earlier text as prompt
    EXPECT_FALSE(autoParams.vad);

    const auto ru = mapWhisperOptions(WhisperEngine::decodingOptions("ru"), 2);
    EXPECT_EQ(ru.language, "ru");
    EXPECT_FALSE(ru.detectLanguage);
    EXPECT_EQ(ru.threads, 2);
}

// Lanes of one thread a core, no more than the stretches, and only as many
// states as a quarter of the free memory holds beside the call's own, less
// the states other calls' lanes hold.
TEST(WhisperLanes, OneLaneACoreAsFarAsStretchesAndMemoryGo)
{
    constexpr std::uint64_t unknown = ~std::uint64_t(0);
    constexpr std::uint64_t mb = 1'000'000;
    struct Case {
        const char* name;
        int stretches, cores;
        std::uint64_t stateBytes, available;
        int expected;
        std::uint64_t otherLanes = 0;
    };
    const Case cases[] = {
        {"one stretch", 1, 8, 300 * mb, 16'000 * mb, 1},
        {"one core", 12, 1, 300 * mb, 16'000 * mb, 1},
        {"no core read", 12, 0, 300 * mb, 16'000 * mb, 1},
        {"a core each", 12, 7, 300 * mb, 16'000 * mb, 7},
        {"fewer stretches than cores", 3, 8, 300 * mb, 16'000 * mb, 3},
        {"memory for two more states", 12, 8, 300 * mb, 2'400 * mb, 3},
        {"memory for none more", 12, 8, 300 * mb, 1'000 * mb, 1},
        {"memory unknown", 12, 8, 300 * mb, unknown, WhisperLanes::lanesWithoutMemoryReading},
        {"state size unknown", 12, 8, 0, 16'000 * mb, 8},
        {"another call's lanes hold part of the room", 12, 8, 300 * mb, 4'800 * mb, 3, 600 * mb},
        {"another call's lanes hold all of it", 12, 8, 300 * mb, 2'400 * mb, 1, 600 * mb},
        {"another call's lanes hold more", 12, 8, 300 * mb, 2'400 * mb, 1, 900 * mb},
        {"memory unknown, another call's lanes", 12, 8, 300 * mb, unknown, 1, 300 * mb},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WhisperLanes::lanesFor(c.stretches, c.cores, c.stateBytes, c.available, unknown, c.otherLanes),
                  c.expected)
            << c.name;
}

TEST(WhisperLanes, ThreadsSplitEvenlyWithTheRemainderFirst)
{
    EXPECT_EQ(WhisperLanes::threadsOfLane(0, 3, 8), 3);
    EXPECT_EQ(WhisperLanes::threadsOfLane(1, 3, 8), 3);
    EXPECT_EQ(WhisperLanes::threadsOfLane(2, 3, 8), 2);
    EXPECT_EQ(WhisperLanes::threadsOfLane(5, 6, 4), 1); // never none
    EXPECT_EQ(WhisperLanes::threadsOfLane(0, 0, 0), 1);
}

// whisper.cpp tells a state's buffers in its log as it makes them.
TEST(WhisperLanes, StateBuffersAreReadFromWhisperCppsLogLines)
{
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"whisper_init_state: kv self size  =   10.49 MB\n", 10'490'000},
        {"whisper_init_state: kv cross size =   31.46 MB\n", 31'460'000},
        {"whisper_init_state: kv pad  size  =    7.86 MB\n", 7'860'000},
        {"whisper_init_state: compute buffer (encode) =   85.66 MB\n", 85'660'000},
        {"whisper_model_load:      CPU total size =  1623.92 MB\n", 0}, // the model's, not a state's
        {"whisper_init_state: alignment heads masks size = 160 B\n", 0},
        {"whisper_init_state: compute buffer (conv)   = nan MB\n", 0},
        {"whisper_init_state: compute buffer (conv)   = -3 MB\n", 0},
        {"whisper_init_state: kv self size  =", 0},
        {"", 0},
    };
    for (const auto& [line, bytes] : cases)
        EXPECT_EQ(WhisperLanes::stateBufferBytes(line), bytes) << line;
}

// A call's windows beside a busy program that leaves the process 4 of 8
// cores: each window's encoder, then its token steps on the one core no
// other work wants. The reading before the next encoder spans those token
// steps (a lone thread: 2 cores): the encoder is still sized by what the
// last encoder got, or by a wide team's cores when they are known, unless
// the reading now says more, or the last encoder's own reading said less.
TEST(WhisperTeamCores, AnEncoderIsSizedByWhatTheLastEncoderGotNotByItsTokenSteps)
{
    using Graphs = WhisperTeamCores::Graphs;
    constexpr std::optional<double> unknown;
    struct Step {
        Graphs next;
        double available, idle;
        std::optional<double> wide;
        double expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"beside a busy program, no wide team known",
         {{Graphs::encoder, 3, 1, unknown, 3},
          {Graphs::tokenSteps, 4, 1, unknown, 1}, // just after the encoder: its share
          {Graphs::tokenSteps, 2, 1, unknown, 1},
          {Graphs::encoder, 2, 1, unknown, 4},
          {Graphs::tokenSteps, 5, 1, unknown, 1},
          {Graphs::tokenSteps, 2, 1, unknown, 1},
          {Graphs::encoder, 2, 1, unknown, 5}}},
        {"beside a busy program, a thread a CPU at half speed",
         {{Graphs::tokenSteps, 1, 1, unknown, 1},
          {Graphs::encoder, 1, 1, 8, 8},
          {Graphs::tokenSteps, 4, 1, unknown, 1},
          {Graphs::encoder, 2, 1, 8, 8}}},
        {"beside many busy programs", {{Graphs::encoder, 0.25, 0.1, 0.25, 0.25}}},
        {"the program ends during token steps",
         {{Graphs::encoder, 4, 1, unknown, 4}, {Graphs::tokenSteps, 4, 1, unknown, 1}, {Graphs::encoder, 8, 8, 8, 8}}},
        {"load that came during an encoder",
         {{Graphs::encoder, 8, 8, 8, 8},
          {Graphs::tokenSteps, 2, 1, unknown, 1},
          {Graphs::tokenSteps, 2, 1, unknown, 1},
          {Graphs::encoder, 1.5, 1, 1, 2}}},
        {"a quiet machine",
         {{Graphs::encoder, 8, 8, 8, 8}, {Graphs::tokenSteps, 8, 8, unknown, 8}, {Graphs::encoder, 8, 8, 8, 8}}},
    };
    for (const auto& c : cases) {
        WhisperTeamCores cores;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            EXPECT_EQ(cores.before(step.next, step.available, step.idle, step.wide), step.expected)
                << c.name << ", step " << i;
        }
    }
}

} // namespace
