/*
 * Drives the model step of the onboarding window through a whole run. A fake download seam
 * captures the transfer's subscriber, and a fake prewarm callback captures its completion, so each
 * test pushes progress, ends the transfer and finishes the prewarm by hand. A manual executor,
 * which also serves as the clock, runs the queued work between steps. The fixture builds the
 * model, the preparation and the view in that order, installs the model page and reads it back as
 * the current page.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Onboarding/ModelPreparation.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/Views/ModelStepPage.hpp"
#include "OstrelApp/Onboarding/Views/OnboardingView.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Writes a one-byte file for each marker the catalog lists for the engine, under that engine's
// model folder, so the preparation sees the engine as installed without any download.
void install(EngineKind engine, const fs::path& root)
{
    for (const auto& marker : ModelCatalog::spec(engine).markers) {
        const fs::path file = ModelCatalog::modelDir(engine, root) / marker;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "m";
    }
}

// A null widget counts as not shown, so a missing widget fails the expectation instead of crashing
// the test.
bool shown(const QWidget* w) { return w && !w->isHidden(); }

struct ModelStep : ::testing::Test {
    test::TempDir dir;
    fs::path root = dir / "models";
    ManualExecutor main;
    // Set by the download seam and empty until a download has been asked for; progress and end are
    // pushed through it.
    std::optional<ModelDownloadManager::Subscriber> transfer;
    // Set by the prewarm callback; calling it ends the prewarm with the outcome given.
    std::optional<Completion<std::monostate>> prewarm;
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<ModelPreparation> preparation;
    std::unique_ptr<OnboardingView> view;
    ModelStepPage* page = nullptr;

    void open()
    {
        // Only the elapsed format is in the table; every other key comes back as its own name,
        // which is what the text expectations compare against.
        AppStrings::setShared(AppStrings(StringTable::parse(R"({"onboarding.model.prewarm.elapsed": "%1$@ / %2$@"})"), {}, "en"));
        OnboardingCallbacks callbacks;
        callbacks.prewarm = [this](std::stop_token, Completion<std::monostate> done) { prewarm = std::move(done); };
        callbacks.resolvedEngine = [] { return EngineKind::whisper; };
        OnboardingInitialValues initial;
        initial.initialStep = OnboardingStep::model;
        model = std::make_unique<OnboardingModel>(main, std::make_shared<InMemoryUserDefaults>(), callbacks,
                                                  OnboardingPermissions{}, initial);
        ModelPreparationSeams seams;
        seams.download = [this](EngineKind, ModelDownloadManager::Subscriber subscriber) {
            transfer = std::move(subscriber);
            return Subscription();
        };
        seams.modelsRoot = root;
        // The executor doubles as the clock, so advancing it moves the elapsed line.
        seams.clock = &main;
        preparation = std::make_unique<ModelPreparation>(*model, main, seams);
        view = std::make_unique<OnboardingView>(*model);
        ModelStepPage::install(*view, *preparation);
        // An ASSERT inside open returns only from open and not from the test, so each test checks
        // page again.
        page = dynamic_cast<ModelStepPage*>(view->currentPage());
        ASSERT_TRUE(page);
        view->show();
        QApplication::processEvents();
    }
};

TEST_F(ModelStep, BarSpinnerAndElapsedLineFollowTheRun)
{
    install(EngineKind::gigaam, root);
    open();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->checkbox(EngineKind::gigaam)->isChecked());
    EXPECT_FALSE(page->checkbox(EngineKind::gigaam)->isEnabled());
    EXPECT_TRUE(shown(page->installedLabel(EngineKind::gigaam)));
    EXPECT_FALSE(shown(page->installedLabel(EngineKind::whisper)));
    // Whisper is chosen and missing: nothing starts on its own.
    EXPECT_TRUE(shown(page->idleBlock()));
    EXPECT_EQ(page->actionButton()->text().toStdString(), "onboarding.model.download");

    // The click only queues work; running the executor is what reaches the download seam.
    page->actionButton()->click();
    main.runUntilIdle();
    ASSERT_TRUE(transfer);
    EXPECT_TRUE(shown(page->busyBlock()));
    EXPECT_FALSE(page->checkbox(EngineKind::whisper)->isEnabled());
    EXPECT_TRUE(shown(page->bar()));
    EXPECT_FALSE(shown(page->spinner()));
    // Half way is expected as 500 on the bar.
    transfer->progress(0.5);
    EXPECT_EQ(page->bar()->value(), 500);
    EXPECT_EQ(page->statusLine()->text().toStdString(), "onboarding.model.status.downloadingNamed");

    // The markers are written before the transfer ends, so the engine's files are on disk when the
    // preparation moves on to the prewarm, which shows the spinner in place of the bar.
    install(EngineKind::whisper, root);
    transfer->end({});
    main.runUntilIdle();
    EXPECT_TRUE(shown(page->spinner()));
    EXPECT_FALSE(shown(page->bar()));
    // Formatted as "%1$@ / %2$@": 0:00 elapsed, then the typical-time key standing for its text.
    EXPECT_EQ(page->elapsedLine()->text().toStdString(), "0:00 / onboarding.model.prewarm.typical.firstRun");
    main.advance(std::chrono::seconds(2));
    EXPECT_EQ(page->elapsedLine()->text().toStdString(), "0:02 / onboarding.model.prewarm.typical.firstRun");

    ASSERT_TRUE(prewarm);
    (*prewarm)(Outcome<std::monostate>::success({}));
    main.runUntilIdle();
    EXPECT_TRUE(shown(page->readyBlock()));
    EXPECT_FALSE(shown(page->busyBlock()));
    EXPECT_EQ(page->readyButton()->text().toStdString(), "onboarding.footer.finish");
}

TEST_F(ModelStep, NothingChosenDisablesTheButton)
{
    open();
    // Unticking whisper, the only chosen engine, leaves nothing to prepare: the button is disabled
    // and reads retry, the hint and the skip note show, and no error shows.
    page->checkbox(EngineKind::whisper)->click();
    EXPECT_FALSE(model->selectWhisper.get());
    EXPECT_TRUE(shown(page->selectHint()));
    EXPECT_FALSE(page->actionButton()->isEnabled());
    EXPECT_EQ(page->actionButton()->text().toStdString(), "onboarding.model.retry");
    EXPECT_TRUE(shown(page->skipNote()));
    EXPECT_FALSE(shown(page->errorLine()));
}

} // namespace
} // namespace ostrel
