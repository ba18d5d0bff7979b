/*
 * Drives the onboarding model page through a fake download seam, a manual executor that the tests
 * step and advance in time, and a prewarm completion that each test answers by hand. The fixture
 * builds an OnboardingModel and a ModelPreparation over these seams, so each test sees the log of
 * downloads, applied choices and prewarms in call order. Only the string keys it needs are loaded,
 * and keys missing from that table render as the key itself, which is why many expected texts are
 * raw keys. The estimator and text formatters are checked directly, and two tests run the real
 * downloader against a closed loopback port.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/AuxiliaryWindows.hpp"
#include "OstrelApp/ModelDownloads/DownloadFailure.hpp"
#include "OstrelApp/Onboarding/DownloadEta.hpp"
#include "OstrelApp/Onboarding/ModelPrepError.hpp"
#include "OstrelApp/Onboarding/ModelPreparation.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/LoopbackPort.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestMainLoop.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Block = ModelPreparation::Block;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Used as edge inputs where formatters and readers must reject values that are not finite.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Makes a pack look installed by writing every marker file its catalog spec lists under the
// engine's model directory.
void install(EngineKind engine, const fs::path& root)
{
    for (const auto& marker : ModelCatalog::spec(engine).markers) {
        const fs::path file = ModelCatalog::modelDir(engine, root) / marker;
        // Markers can sit in subdirectories, so the parent is created before the file is written.
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "m";
    }
}

// Stands in for the shared download manager: requests are answered by the test.
struct FakeDownloads {
    // One download the page asked for; shared so the Subscription's cancel lambda still points at
    // it after the vector grows.
    struct Request {
        EngineKind engine;
        ModelDownloadManager::Subscriber subscriber;
        bool subscribed = true;
    };
    std::vector<std::shared_ptr<Request>> requests;
    // Must be set before seam() is used, since every request writes to it.
    std::vector<std::string>* log = nullptr;

    ModelPreparationSeams::Download seam()
    {
        return [this](EngineKind engine, ModelDownloadManager::Subscriber subscriber) {
            log->push_back("download " + std::string(EngineKinds::rawValue(engine)));
            auto request = std::make_shared<Request>(Request{engine, std::move(subscriber)});
            requests.push_back(request);
            // Cancelling the returned subscription only clears the flag, which report() and end()
            // then honour.
            return Subscription([request] { request->subscribed = false; });
        };
    }
    Request& last() { return *requests.back(); }
    // Only the newest request gets answers, and nothing reaches it once the page has dropped its
    // subscription.
    void report(double fraction)
    {
        if (last().subscribed)
            last().subscriber.progress(fraction);
    }
    void end(ModelDownloadEnd end)
    {
        if (last().subscribed)
            last().subscriber.end(end);
    }
};

struct ModelPage : ::testing::Test {
    test::TempDir dir;
    fs::path root = dir / "models";
    // Nothing runs until the test calls runUntilIdle or advance, so every step after a call is
    // under the test's control.
    ManualExecutor main;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::vector<std::string> log;
    FakeDownloads downloads{{}, &log};
    EngineKind configured = EngineKind::whisper;
    // Holds the prewarm's completion until answerPrewarm() delivers a result.
    std::optional<Completion<std::monostate>> prewarmAnswer;
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<ModelPreparation> page;

    ModelPage()
    {
        // Only these keys are worded; every other key is shown as itself in the expectations
        // below.
        AppStrings::setShared(AppStrings(StringTable::parse(R"json({
            "onboarding.model.status.downloadingNamed": "Downloading %@",
            "onboarding.model.status.failed": "Failed: %@",
            "onboarding.model.eta.minutes": "~%lld min",
            "onboarding.model.prewarm.typical": "usually %lld min",
            "onboarding.model.prewarm.elapsed": "%1$@ (%2$@)",
            "error.model.missing.whisper": "no whisper",
            "error.transcription.failed": "the job failed",
            "error.generic": "something broke",
            "download.failed.notOnServer": "no such model"})json"), {}, "en"));
    }

    OnboardingCallbacks callbacks()
    {
        OnboardingCallbacks c;
        c.prewarm = [this](std::stop_token, Completion<std::monostate> done) {
            log.push_back("prewarm");
            prewarmAnswer = std::move(done);
        };
        c.resolvedEngine = [this] { return configured; };
        // Logs the three choices as digits in the order gigaam, whisper, russian, e.g. "apply
        // 110".
        c.onApplyModelChoice = [this](bool gigaam, bool whisper, bool russian) {
            log.push_back("apply " + std::to_string(gigaam) + std::to_string(whisper) + std::to_string(russian));
        };
        c.onFinished = [this] { log.push_back("finished"); };
        return c;
    }

    // The initial step still shapes the run (the footer key and whether choices are applied), even
    // though step is forced to model afterwards.
    void open(bool gigaam, bool whisper, OnboardingStep at = OnboardingStep::welcome, OnboardingCallbacks c = {})
    {
        OnboardingInitialValues initial;
        initial.initialStep = at;
        initial.selectGigaam = gigaam;
        initial.selectWhisper = whisper;
        // A caller's callbacks replace the fixture's only when they carry a prewarm; the default
        // empty set falls back to callbacks().
        model = std::make_unique<OnboardingModel>(main, nullptr, c.prewarm ? c : callbacks(), OnboardingPermissions{},
                                                  initial);
        model->step = OnboardingStep::model;
        page = std::make_unique<ModelPreparation>(
            *model, main, ModelPreparationSeams{downloads.seam(), root, &main, defaults});
    }

    // Files are written before the end is reported, because a finished download whose pack markers
    // are missing counts as a failure.
    void finishDownload(EngineKind engine)
    {
        install(engine, root);
        downloads.end({});
        // The page's reaction to the end is posted to the executor, so it must run before anything
        // is checked.
        main.runUntilIdle();
    }
    void answerPrewarm(std::exception_ptr error = nullptr)
    {
        // Fails the test if the page never asked for a prewarm; reset() makes a second answer fail
        // the same way.
        ASSERT_TRUE(prewarmAnswer);
        (*prewarmAnswer)(error ? Outcome<std::monostate>::failure(error) : Outcome<std::monostate>::success({}));
        prewarmAnswer.reset();
        main.runUntilIdle();
    }
};

TEST_F(ModelPage, BothInstalledGoStraightToPreparing)
{
    install(EngineKind::gigaam, root);
    install(EngineKind::whisper, root);
    open(false, true);
    for (const auto engine : EngineKinds::all)
        EXPECT_EQ(page->card(engine), (ModelCardLook{true, true, false}));
    page->pageShown();
    // The run starts synchronously on pageShown when nothing is missing; the apply and prewarm
    // only happen once the executor runs.
    EXPECT_EQ(page->block(), Block::busy);
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"apply 110", "prewarm"}));
    EXPECT_EQ(model->modelStatus.get(), "onboarding.model.status.preparing");
    EXPECT_EQ(model->modelProgress.get(), 0);
    EXPECT_EQ(model->prewarmStartedAt.get(), main.now());
    EXPECT_TRUE(page->elapsedLine());
}

TEST_F(ModelPage, NothingChosenShowsTheHintAndStartsNothing)
{
    open(false, false);
    // With no pack chosen the action is the disabled retry, and the skip note stays visible.
    EXPECT_FALSE(page->hasSelection());
    EXPECT_TRUE(page->showsSelectHint());
    EXPECT_EQ(page->actionKey(), "onboarding.model.retry");
    EXPECT_FALSE(page->actionEnabled());
    EXPECT_TRUE(page->showsSkipNote());
    page->pageShown();
    main.runUntilIdle();
    EXPECT_EQ(page->block(), Block::idle);
    EXPECT_TRUE(log.empty());
    // The footer still moves on.
    model->primaryAction();
    EXPECT_EQ(model->step.get(), OnboardingStep::autoLaunch);
}

TEST_F(ModelPage, PacksOneAfterTheOtherThenThePrewarm)
{
    open(true, true);
    EXPECT_EQ(page->actionKey(), "onboarding.model.download");
    // pageShown starts a run on its own only when every chosen pack is already installed.
    page->pageShown(); // something is missing: no automatic start
    EXPECT_EQ(page->block(), Block::idle);
    page->prepareModels();
    main.runUntilIdle();
    EXPECT_EQ(model->modelStatus.get(), "Downloading GigaAM v3");
    // The bar starts at 0.01 before any progress arrives, so the page never shows an empty bar
    // during a download.
    EXPECT_EQ(model->modelProgress.get(), 0.01);
    EXPECT_EQ(page->card(EngineKind::whisper), (ModelCardLook{false, true, false}));
    downloads.report(0.4);
    EXPECT_EQ(model->modelProgress.get(), 0.4);
    finishDownload(EngineKind::gigaam);
    EXPECT_EQ(model->modelStatus.get(), "Downloading Whisper Tarvik Turbo v3");
    EXPECT_EQ(model->modelProgress.get(), 0.01);
    // Each pack starts its estimate from no samples, and the previous pack's subscription is
    // cancelled.
    EXPECT_TRUE(model->etaSamples.get().empty());
    EXPECT_FALSE(downloads.requests.front()->subscribed);
    finishDownload(EngineKind::whisper);
    EXPECT_EQ(log, (std::vector<std::string>{"download gigaam", "download whisper", "apply 110", "prewarm"}));
    EXPECT_EQ(page->block(), Block::busy);
    answerPrewarm();
    EXPECT_EQ(page->block(), Block::ready);
    EXPECT_FALSE(model->modelBusy.get());
    EXPECT_FALSE(model->prewarmStartedAt.get());
    // Opened at welcome, so the ready button continues to the next step instead of finishing.
    EXPECT_EQ(page->readyButtonKey(), "onboarding.footer.continue");
    page->readyAction();
    EXPECT_EQ(model->step.get(), OnboardingStep::autoLaunch);
    // Ready is final: showing the page again starts nothing.
    page->pageShown();
    main.runUntilIdle();
    EXPECT_EQ(log.size(), 4u);
}

TEST_F(ModelPage, EstimateTakesOneSampleASecondAndWaitsForFive)
{
    open(false, true);
    page->prepareModels();
    main.runUntilIdle();
    // 21 reports 200 ms apart span 4 s; with one sample a second, k/5+1 samples exist, and the
    // fifth (k = 20) is the first that yields an estimate.
    for (int k = 0; k <= 20; ++k) {
        downloads.report(0.01 * k);
        EXPECT_EQ(model->modelProgress.get(), 0.01 * k);
        EXPECT_EQ(model->etaSamples.get().size(), std::size_t(k / 5 + 1)) << k;
        EXPECT_EQ(model->modelEta.get().empty(), k < 20) << k;
        main.advance(milliseconds(200));
    }
    // 0.05 a second with 0.8 left: 16 s.
    EXPECT_NEAR(model->etaSecs.get(), 16, 1e-9);
    EXPECT_EQ(model->modelEta.get(), "onboarding.model.eta.lessThanMinute");
    // The status line is the download status and the estimate joined by a space.
    EXPECT_EQ(page->statusLine(), "Downloading Whisper Tarvik Turbo v3 onboarding.model.eta.lessThanMinute");

    // A lower fraction moves the bar only.
    main.advance(seconds(1));
    const auto samples = model->etaSamples.get();
    // 0.1 is below the last sampled 0.2.
    downloads.report(0.1);
    EXPECT_EQ(model->modelProgress.get(), 0.1);
    EXPECT_EQ(model->etaSamples.get(), samples);
    EXPECT_NEAR(model->etaSecs.get(), 16, 1e-9);
}

TEST(DownloadEta, Smoothing)
{
    // Five samples a second apart at 0.001 a second, ending at `last`.
    auto fill = [](DownloadEta& eta, double last) {
        bool estimated = false;
        for (int i = 0; i < 5; ++i)
            estimated = eta.take(seconds(i), last - 0.001 * (4 - i));
        return estimated;
    };
    DownloadEta first;
    EXPECT_TRUE(fill(first, 0.9));
    // With no earlier estimate the raw value is taken as it is.
    EXPECT_NEAR(first.secs, 100, 1e-6);
    DownloadEta next{{}, 100};
    EXPECT_TRUE(fill(next, 0.8)); // a raw 200
    // Against an earlier 100, a raw 200 gives 135, which is 0.65 × 100 + 0.35 × 200.
    EXPECT_NEAR(next.secs, 135, 1e-6);

    // Nothing moved in the window: the estimate stays.
    DownloadEta stalled{{}, 50};
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(stalled.take(seconds(i), 0.3));
    EXPECT_EQ(stalled.secs, 50);
    EXPECT_EQ(stalled.samples.size(), 6u);
    // At most 20 kept; not a number is dropped.
    for (int i = 6; i < 30; ++i)
        stalled.take(seconds(i), 0.3);
    EXPECT_EQ(stalled.samples.size(), DownloadEta::maxSamples);
    // 30 samples at 0 … 29 s with a cap of 20 leave the oldest at 10 s.
    EXPECT_EQ(stalled.samples.front().t, seconds(10));
    EXPECT_FALSE(stalled.take(seconds(40), nan));
    EXPECT_EQ(stalled.samples.size(), DownloadEta::maxSamples);

    const std::vector<double> odd{3, 1, 2}, even{4, 1, 3, 2};
    EXPECT_EQ(DownloadEta::median(odd), 2);
    EXPECT_EQ(DownloadEta::median(even), 2.5);
    // An empty list gives 0, not an error.
    EXPECT_EQ(DownloadEta::median({}), 0);
}

TEST_F(ModelPage, StalledDownloadKeepsTheShownEstimate)
{
    open(false, true);
    page->prepareModels();
    main.runUntilIdle();
    // Seed a shown estimate so the test can see whether a flat run of samples overwrites it.
    model->modelEta = std::string("earlier");
    model->etaSecs = 50;
    for (int i = 0; i < 8; ++i) {
        downloads.report(0.3);
        main.advance(seconds(1));
    }
    EXPECT_EQ(model->modelEta.get(), "earlier");
    EXPECT_EQ(model->etaSecs.get(), 50);
}

TEST(ModelPrepTexts, FormatEta)
{
    struct Case {
        double seconds;
        std::optional<KeyedText> text;
    };
    // Minutes are rounded (45 s → 1, 150 s → 3, 3599 s → 60), hours switch in at 3600 s and round
    // half up (5399 s → 1, 5400 s → 2); zero, negative and non-finite inputs give no text.
    const Case cases[] = {
        {30, KeyedText{"onboarding.model.eta.lessThanMinute", {}}},
        {45, KeyedText{"onboarding.model.eta.minutes", 1}},
        {150, KeyedText{"onboarding.model.eta.minutes", 3}},
        {3599, KeyedText{"onboarding.model.eta.minutes", 60}},
        {3600, KeyedText{"onboarding.model.eta.hours", 1}},
        {5399, KeyedText{"onboarding.model.eta.hours", 1}},
        {5400, KeyedText{"onboarding.model.eta.hours", 2}},
        {0, std::nullopt},
        {-1, std::nullopt},
        {nan, std::nullopt},
        {inf, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelPrepTexts::formatEta(c.seconds), c.text) << c.seconds;
}

TEST(ModelPrepTexts, FormatElapsed)
{
    // Seconds are truncated, minutes are not folded into hours (3725 s → 62:05), negative and NaN
    // give 0:00, and 1e300 is held to 1,000,000,000 s, which is 16666666:40.
    const std::pair<double, std::string> cases[] = {
        {0.4, "0:00"}, {61.9, "1:01"}, {3725, "62:05"}, {-3, "0:00"}, {nan, "0:00"}, {1e300, "16666666:40"},
    };
    for (const auto& [s, text] : cases)
        EXPECT_EQ(ModelPrepTexts::formatElapsed(s), text) << s;
}

TEST(ModelPrepTexts, TypicalPrewarmText)
{
    const KeyedText gigaamFirst{"onboarding.model.prewarm.typical.gigaam", {}};
    const KeyedText whisperFirst{"onboarding.model.prewarm.typical.firstRun", {}};
    auto minutes = [](std::int64_t n) { return KeyedText{"onboarding.model.prewarm.typical", n}; };
    struct Case {
        std::optional<double> own, legacy;
        KeyedText gigaam, whisper;
    };
    // The engine's own record is used from 60 s and rounded to minutes (89 → 1, 90 → 2). The
    // legacy key only serves whisper, and only when its own record is missing or unusable, e.g.
    // own 30 with legacy 240. NaN, infinite, negative and huge values count as missing.
    const Case cases[] = {
        {std::nullopt, std::nullopt, gigaamFirst, whisperFirst},
        {60, std::nullopt, minutes(1), minutes(1)},
        {89, std::nullopt, minutes(1), minutes(1)},
        {90, std::nullopt, minutes(2), minutes(2)},
        {std::nullopt, 240, gigaamFirst, minutes(4)},
        {30, 240, gigaamFirst, minutes(4)},
        {120, 240, minutes(2), minutes(2)},
        {nan, std::nullopt, gigaamFirst, whisperFirst},
        {inf, std::nullopt, gigaamFirst, whisperFirst},
        {-5, std::nullopt, gigaamFirst, whisperFirst},
        {1e300, std::nullopt, gigaamFirst, whisperFirst},
        {std::nullopt, 1e300, gigaamFirst, whisperFirst},
    };
    for (const auto& c : cases) {
        InMemoryUserDefaults defaults;
        // The same record is stored for every engine, so each case checks both engines against one
        // value.
        for (const auto engine : EngineKinds::all) {
            if (c.own)
                defaults.set(std::string(ModelPrepTexts::prewarmKeyPrefix) + std::string(EngineKinds::rawValue(engine)), *c.own);
        }
        if (c.legacy)
            defaults.set(ModelPrepTexts::legacyPrewarmKey, *c.legacy);
        EXPECT_EQ(ModelPrepTexts::typicalPrewarmText(&defaults, EngineKind::gigaam), c.gigaam) << c.own.value_or(-1);
        EXPECT_EQ(ModelPrepTexts::typicalPrewarmText(&defaults, EngineKind::whisper), c.whisper) << c.own.value_or(-1);
    }
    // With no defaults store, whisper falls back to the first-run wording.
    EXPECT_EQ(ModelPrepTexts::typicalPrewarmText(nullptr, EngineKind::whisper), whisperFirst);
}

TEST_F(ModelPage, ColdPrewarmIsRecordedFromAMinute)
{
    // A cold prewarm under 60 s is not stored; from 60 s it is stored and read back in rounded
    // minutes.
    const std::pair<double, std::optional<std::int64_t>> cases[] = {{59.9, std::nullopt}, {60, 1}, {89, 1}, {90, 2}};
    install(EngineKind::gigaam, root);
    configured = EngineKind::gigaam;
    for (const auto& [duration, shownMinutes] : cases) {
        // A fresh store per case, handed to the page by the open() that follows, so earlier cases
        // leave no record behind.
        defaults = std::make_shared<InMemoryUserDefaults>();
        open(true, false);
        page->pageShown();
        main.runUntilIdle();
        // With the resolved engine set to gigaam, the preparing status uses its fast variant.
        EXPECT_EQ(model->modelStatus.get(), "onboarding.model.status.preparing.fast");
        main.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(duration)));
        answerPrewarm();
        EXPECT_EQ(page->block(), Block::ready);
        const auto stored = defaults->object("model.lastColdPrewarmSeconds.gigaam");
        EXPECT_EQ(stored.has_value(), shownMinutes.has_value()) << duration;
        EXPECT_EQ(ModelPrepTexts::typicalPrewarmText(defaults.get(), EngineKind::gigaam).number, shownMinutes) << duration;
    }
}

TEST_F(ModelPage, TickerFollowsThePrewarm)
{
    install(EngineKind::whisper, root);
    open(false, true);
    page->pageShown();
    main.runUntilIdle();
    main.advance(milliseconds(3500));
    // Elapsed time counts whole seconds, so 3.5 s shows as 3.
    EXPECT_EQ(model->prewarmElapsed.get(), 3);
    EXPECT_EQ(page->elapsedLine(), "0:03 (onboarding.model.prewarm.typical.firstRun)");
    answerPrewarm();
    EXPECT_FALSE(page->elapsedLine());
    // Nothing is left on the executor once the prewarm ends, so the ticker is cancelled with it.
    EXPECT_EQ(main.pending(), 0);
}

TEST_F(ModelPage, SilentServiceIsUnavailableAfterThirtySeconds)
{
    install(EngineKind::whisper, root);
    auto store = std::make_shared<InMemorySettingsStore>();
    OnboardingCallbacks c = callbacks();
    int pings = 0;
    // The real prewarm path, whose ping reply is never answered, so only the 30-second wait can
    // end it.
    c.prewarm = AuxiliaryWindows::makePrewarm(main, store, [&pings](AuxiliaryWindows::PingReply) { ++pings; },
                                              [](const std::string&, AuxiliaryWindows::PrewarmReply) {});
    open(false, true, OnboardingStep::welcome, c);
    page->pageShown();
    main.runUntilIdle();
    EXPECT_EQ(pings, 1);
    // One nanosecond short of 30 s the run is still busy; the limit is reached exactly at 30 s.
    main.advance(seconds(30) - std::chrono::nanoseconds(1));
    EXPECT_EQ(page->block(), Block::busy);
    main.advance(std::chrono::nanoseconds(1));
    EXPECT_EQ(page->block(), Block::idle);
    EXPECT_EQ(model->modelError.get(), "onboarding.model.helperUnavailable");
    EXPECT_EQ(model->modelStatus.get(), "");
    EXPECT_FALSE(model->prewarmStartedAt.get());
    EXPECT_EQ(page->actionKey(), "onboarding.model.retry");
    // After a failure the skip note is hidden.
    EXPECT_FALSE(page->showsSkipNote());
    // A failed run is never retried on its own.
    page->pageShown();
    EXPECT_EQ(page->block(), Block::idle);
}

TEST_F(ModelPage, OpenedAtTheStepKeepsTheSettingsAndFinishes)
{
    configured = EngineKind::gigaam;
    install(EngineKind::gigaam, root);
    // Opened at the model step with gigaam configured: the log shows no apply, and the ready
    // button finishes onboarding.
    open(false, true, OnboardingStep::model);
    page->prepareModels();
    main.runUntilIdle();
    finishDownload(EngineKind::whisper);
    EXPECT_EQ(model->modelStatus.get(), "onboarding.model.status.preparing.fast");
    answerPrewarm();
    EXPECT_EQ(log, (std::vector<std::string>{"download whisper", "prewarm"}));
    EXPECT_EQ(page->readyButtonKey(), "onboarding.footer.finish");
    page->readyAction();
    EXPECT_EQ(log.back(), "finished");
}

TEST_F(ModelPage, FailuresEndTheRun)
{
    struct Case {
        std::function<void(ModelPage&)> fail;
        std::string error;
        std::vector<std::string> log;
    };
    // Each case ends the run at a different stage. Download failures show the failure's own
    // wording, a finished download without its files reads as a missing model, a plain exception
    // gives the generic text, an unknown service code gives the transcription failure text, and
    // helper-unavailable is shown as its key with no prefix.
    const Case cases[] = {
        // The downloader's own text goes to the log, the user reads the failure's words.
        {[](ModelPage& t) {
             t.downloads.end(
                 {ModelDownloadEnd::Kind::failed, "the server answered HTTP 404 for model.bin", DownloadFailure::notOnServer});
         },
         "Failed: no such model", {"download gigaam"}},
        // A finished listing without the pack's files.
        {[](ModelPage& t) {
             t.finishDownload(EngineKind::gigaam);
             t.downloads.end({});
         },
         "Failed: no whisper", {"download gigaam", "download whisper"}},
        {[](ModelPage& t) {
             t.finishDownload(EngineKind::gigaam);
             t.finishDownload(EngineKind::whisper);
             t.answerPrewarm(std::make_exception_ptr(std::runtime_error("load failed")));
         },
         "Failed: something broke", {"download gigaam", "download whisper", "apply 110", "prewarm"}},
        // A reply naming no code this build knows: the flow's words, not the reply's.
        {[](ModelPage& t) {
             t.finishDownload(EngineKind::gigaam);
             t.finishDownload(EngineKind::whisper);
             t.answerPrewarm(std::make_exception_ptr(UnknownServiceFailure("ghost.code: /srv/models/x")));
         },
         "Failed: the job failed", {"download gigaam", "download whisper", "apply 110", "prewarm"}},
        {[](ModelPage& t) {
             t.finishDownload(EngineKind::gigaam);
             t.finishDownload(EngineKind::whisper);
             t.answerPrewarm(std::make_exception_ptr(ModelPrepError::helperUnavailable()));
         },
         "onboarding.model.helperUnavailable", {"download gigaam", "download whisper", "apply 110", "prewarm"}},
    };
    // One capture spans all cases, so the downloader's and service's raw texts can be checked
    // after the loop.
    test::LogCapture systemLog;
    for (const auto& c : cases) {
        // Clears files installed by the previous case, so each run starts with both packs missing.
        fs::remove_all(root);
        log.clear();
        open(true, true);
        page->prepareModels();
        main.runUntilIdle();
        c.fail(*this);
        main.runUntilIdle();
        EXPECT_EQ(model->modelError.get(), c.error);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(page->block(), Block::idle);
        EXPECT_EQ(model->modelStatus.get(), "");
        EXPECT_FALSE(model->prewarmStartedAt.get());
        // No failed run records a cold prewarm time.
        EXPECT_EQ(defaults->object("model.lastColdPrewarmSeconds.whisper"), std::nullopt);
    }
    // The same wording is available without a page, straight from the error.
    EXPECT_EQ(ModelPreparation::errorLine(std::make_exception_ptr(OstrelError::modelMissing("whisper"))),
              "Failed: no whisper");
    // The service's and the downloader's own words are kept for the log.
    EXPECT_TRUE(systemLog.contains("ghost.code: /srv/models/x"));
    EXPECT_TRUE(systemLog.contains("the server answered HTTP 404 for model.bin"));
}

// The fault as it was met: the model server refuses the connection while the
// onboarding downloads. Through the real downloader and the shipped tables,
// the page's line tells it in the interface's words and language; the
// downloader's English text and the repository id go to the log only.
TEST(ModelPreparationDownload, ARefusedDownloadIsToldInTheInterfacesWordsAndLanguage)
{
    struct Row {
        std::string language;
        std::string line;
    };
    const Row rows[] = {
        {"en", "Preparation failed: the model server refused the connection."},
        {"ru", "Подготовка не удалась: сервер моделей отказал в подключении."},
    };
    // The repository id is expected only in the log, never in the user's line.
    const std::string repo = ModelCatalog::spec(EngineKind::gigaam).repo;
    for (const auto& row : rows) {
        AppStrings::setShared(
            AppStrings::load(fs::path(OSTREL_SOURCE_DIR) / "resources" / AppStrings::bundleName, row.language));
        test::TempDir dir;
        test::LogCapture log;
        test::TestMainLoop main;
        ModelDownloadManager::Options options;
        // A loopback port with nothing listening, so the real downloader's connection is refused.
        options.hubBaseURL = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort());
        ModelDownloadManager manager(main, dir / "models", options);
        OnboardingInitialValues initial;
        initial.selectGigaam = true;
        initial.selectWhisper = false;
        OnboardingModel model(main, nullptr, OnboardingCallbacks{}, OnboardingPermissions{}, initial);
        model.step = OnboardingStep::model;
        ModelPreparation page(model, main,
                              {ModelPreparationSeams::downloadsOf(manager), dir / "models", nullptr, nullptr});
        page.prepareModels();
        // Runs the real loop until the page reports an error.
        main.runUntil([&] { return model.modelError.get().has_value(); });
        EXPECT_EQ(model.modelError.get(), row.line) << row.language;
        EXPECT_TRUE(log.contains("models: download failed: download of " + repo + " failed: ")) << row.language;
    }
    // Puts back an empty shared table so later tests do not see the shipped strings.
    AppStrings::setShared(AppStrings());
}

// Every failure has its words in both languages.
TEST(ModelPreparationDownload, EveryDownloadFailureIsWordedInBothLanguages)
{
    const auto& used = AppStrings::usedKeys();
    for (const std::string language : {"en", "ru"}) {
        const AppStrings strings =
            AppStrings::load(fs::path(OSTREL_SOURCE_DIR) / "resources" / AppStrings::bundleName, language);
        for (const auto failure : DownloadFailures::all) {
            const auto key = DownloadFailures::key(failure);
            // Every failure key must be in use, and in each language its text must differ from the
            // key, which only happens when the bundle words it.
            EXPECT_NE(std::find(used.begin(), used.end(), key), used.end()) << key;
            EXPECT_NE(DownloadFailures::text(strings, failure), key) << language << " " << key;
        }
    }
}

TEST_F(ModelPage, RunOutlivesPageChangesAndEndsWithThePage)
{
    open(false, true);
    page->prepareModels();
    main.runUntilIdle();
    // Leaving the page and coming back keeps the run going, along with its progress.
    model->advance();
    downloads.report(0.5);
    model->goBack();
    EXPECT_EQ(page->block(), Block::busy);
    EXPECT_EQ(model->modelProgress.get(), 0.5);
    page->pageShown(); // busy: nothing new starts
    main.runUntilIdle();
    EXPECT_EQ(downloads.requests.size(), 1u);

    // Answers after the page is gone are dropped.
    page.reset();
    // Destroying the page cancels its download subscription.
    EXPECT_FALSE(downloads.last().subscribed);
    // Calls the subscriber directly, past the fake's check, so that the page's own dropping of
    // late answers is what is tested.
    downloads.last().subscriber.progress(0.9);
    main.runUntilIdle();
    EXPECT_EQ(model->modelProgress.get(), 0.5);
}

} // namespace
} // namespace ostrel
