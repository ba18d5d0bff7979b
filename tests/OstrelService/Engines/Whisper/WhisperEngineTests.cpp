// The Whisper adapter over a fake component: loading, options, windows,
// trimming, language and failure mapping.
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelPlatform/Whisper/WhisperParamsMapping.hpp"
#include "OstrelService/Engines/Whisper/WhisperEngine.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace ostrel;

namespace {

struct FakeCalls {
    std::mutex lock;
    int created = 0;
    int unloaded = 0;
    std::vector<WhisperDecodingOptions> options;
    std::vector<size_t> windowSizes;
    int callbackRemovals = 0;
};

// Answers each window with the scripted results (the same for every window).
class FakeRecognizer : public WhisperRecognizer {
public:
    FakeRecognizer(std::shared_ptr<FakeCalls> calls, std::vector<WhisperResult> results,
                   std::function<void(std::stop_token)> during = {})
        : calls_(std::move(calls)), results_(std::move(results)), during_(std::move(during))
    {
    }
    void setSegmentCallback(std::function<void(const std::vector<WhisperSegment>&)> callback) override
    {
        if (!callback) {
            std::lock_guard g(calls_->lock);
            ++calls_->callbackRemovals;
        }
        callback_ = std::move(callback);
    }
    std::vector<WhisperResult> transcribe(std::span<const float> samples, const WhisperDecodingOptions& options,
                                          std::stop_token stop) override
    {
        {
            std::lock_guard g(calls_->lock);
            calls_->options.push_back(options);
            calls_->windowSizes.push_back(samples.size());
        }
        if (during_)
            during_(stop);
        for (const auto& r : results_)
            if (callback_)
                callback_(r.segments);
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
    std::function<void(const std::vector<WhisperSegment>&)> callback_;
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
    EXPECT_EQ(calls->callbackRemovals, 1);
}

TEST_F(WhisperEngineTest, LongAudioGoesInWindowsWithTheirOffsets)
{
    installPack();
    auto e = engine({WhisperResult{{{0.5f, 1.0f, "x"}}, "en"}});
    std::vector<Segment> streamed;
    const auto out = e.transcribe(seconds(40), "en", [&](const Segment& s) { streamed.push_back(s); }, std::stop_token{});
    ASSERT_EQ(calls->windowSizes.size(), 2u);
    EXPECT_LE(calls->windowSizes[0], 480000u);
    EXPECT_EQ(calls->windowSizes[0] + calls->windowSizes[1], 640000u);
    ASSERT_EQ(out.segments.size(), 2u);
    const double second = double(calls->windowSizes[0]) / 16000.0;
    EXPECT_DOUBLE_EQ(out.segments[1].start, second + 0.5);
    EXPECT_EQ(streamed, out.segments);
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
    EXPECT_FALSE(autoParams.noContext);
    EXPECT_FALSE(autoParams.vad);

    const auto ru = mapWhisperOptions(WhisperEngine::decodingOptions("ru"), 2);
    EXPECT_EQ(ru.language, "ru");
    EXPECT_FALSE(ru.detectLanguage);
    EXPECT_EQ(ru.threads, 2);
}

} // namespace
