/*
 * Tests the diagnostics window's widgets over a model whose seams read test fields: the process
 * list, the microphone status and the system-audio failure text. Both worker and main are
 * ManualExecutors, so nothing runs until step drains them. This lets a test check the view while
 * work is still queued and again after it has finished. The view is shown with
 * WA_DontShowOnScreen, so visibility checks work without putting a window on screen.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Diagnostics/AudioDiagnosticsModel.hpp"
#include "OstrelApp/Diagnostics/Views/AudioDiagnosticsView.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

QString text(std::string_view key) { return QString::fromStdString(AppStrings::shared().text(key)); }

class DiagnosticsViewFixture : public ::testing::Test {
protected:
    DiagnosticsViewFixture()
    {
        AudioDiagnosticsSeams seams;
        seams.snapshot = [this] { return processes; };
        seams.micStatus = [this] { return mic; };
        // An empty optional stands for a passing test; a set one carries the failure text.
        seams.testSystemAudio = [this] { return failure; };
        seams.copyText = [](const std::string& t) { QApplication::clipboard()->setText(QString::fromStdString(t)); };
        seams.defaults = &defaults;
        seams.modelsRoot = "/nonexistent/models";
        // The row whose pid is 500 is treated as the app's own.
        seams.selfPID = 500;
        model = std::make_unique<AudioDiagnosticsModel>(main, worker, worker, std::move(seams));
        view = std::make_unique<AudioDiagnosticsView>(*model);
        view->setAttribute(Qt::WA_DontShowOnScreen);
    }
    void step()
    {
        // Drains each executor in turn until a round runs nothing, because work on one can post
        // more work to the other.
        while (worker.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }
    // The rows of a rebuilt group: its direct child widgets.
    static QList<QWidget*> rows(QWidget* box) { return box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly); }

    ManualExecutor main;
    ManualExecutor worker;
    InMemoryUserDefaults defaults;
    std::vector<AudioProcessInfo> processes;
    int mic = MicStatus::authorized;
    std::optional<std::string> failure;
    std::unique_ptr<AudioDiagnosticsModel> model;
    std::unique_ptr<AudioDiagnosticsView> view;
};

TEST_F(DiagnosticsViewFixture, TestButtonIsDisabledWhileRunningAndThePreviousResultGoes)
{
    failure = "Connecting the system-audio capture to the default sink failed (6)";
    view->show();
    auto* button = view->testButton();
    EXPECT_EQ(button->text(), text("diag.permissions.testCapture"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Before step the queued test has not run, so the button stays disabled and shows the running
    // text.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), text("diag.permissions.testing"));
    step();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(view->systemAudioResultLabel()->isVisible());
    EXPECT_EQ(view->systemAudioResultLabel()->text().toStdString(),
              AppStrings::shared().format("diag.systemAudio.failed", {*failure}));

    failure.reset();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->isEnabled());
    // A new run hides the previous result until it finishes.
    EXPECT_FALSE(view->systemAudioResultLabel()->isVisible());
    step();
    EXPECT_EQ(view->systemAudioResultLabel()->text(), text("diag.systemAudio.ok"));
}

TEST_F(DiagnosticsViewFixture, RequestButtonOnlyWhileTheMicrophoneIsNotAuthorised)
{
    mic = MicStatus::denied;
    // The view is destroyed before the model it was built on is replaced.
    view.reset();
    AudioDiagnosticsSeams seams;
    seams.micStatus = [this] { return mic; };
    model = std::make_unique<AudioDiagnosticsModel>(main, worker, worker, std::move(seams));
    view = std::make_unique<AudioDiagnosticsView>(*model);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    step();
    EXPECT_TRUE(view->requestButton()->isVisible());
    // Changed before the click, so the status read after the request is authorised.
    mic = MicStatus::authorized;
    QTest::mouseClick(view->requestButton(), Qt::LeftButton);
    step();
    EXPECT_FALSE(view->requestButton()->isVisible());
}

TEST_F(DiagnosticsViewFixture, HolderRowsFollowTheSnapshotWithTheEmptyTextOtherwise)
{
    view->show();
    step();
    auto empty = rows(view->holdersBox());
    // With no processes, the group holds a single label showing the empty text.
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(static_cast<QLabel*>(empty[0])->text(), text("diag.holders.empty"));
    EXPECT_EQ(view->verdictLabel()->text(), text("diag.verdict.inactive"));

    processes = {{31, "", false, true}, {500, "com.vendrix.Ostrel", true, true}, {9, "us.zoom.xos", true, false}};
    // Advancing one second on the main executor lets the view's periodic tick take a new snapshot.
    main.advanceSeconds(1);
    step();
    const auto shown = rows(view->holdersBox());
    ASSERT_EQ(shown.size(), 3);
    // The rows follow the model's order, not the order of the snapshot vector.
    EXPECT_EQ(shown[0]->property("pid").toInt(), 9);
    EXPECT_EQ(shown[1]->property("pid").toInt(), 500);
    EXPECT_EQ(shown[2]->property("pid").toInt(), 31);
    QStringList tags;
    for (auto* label : shown[1]->findChildren<QLabel*>())
        if (label->property("tagKey").isValid())
            tags << label->property("tagKey").toString();
    // The app's own row gets the app tag after the mic and audio tags.
    EXPECT_EQ(tags, (QStringList{"diag.tag.mic", "diag.tag.audio", "diag.tag.ostrel"}));
    EXPECT_EQ(view->verdictLabel()->text(), text("diag.verdict.active"));
    EXPECT_EQ(view->detectorLabel()->text(), text("diag.detector.idle"));
    EXPECT_FALSE(view->edgeLabel()->isVisible());
}

TEST_F(DiagnosticsViewFixture, CopyPutsTheReportOnTheClipboard)
{
    view->show();
    // Sets a known value first, so the check proves that the click wrote the report.
    QApplication::clipboard()->setText("before");
    QTest::mouseClick(view->copyButton(), Qt::LeftButton);
    // With nothing detected, the report equals that of default-constructed stats.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), DetectionStats{}.report());
}

TEST_F(DiagnosticsViewFixture, TicksRunWhileShownOnly)
{
    view->show();
    // Ticking follows the view's visibility.
    EXPECT_TRUE(model->ticking());
    view->hide();
    EXPECT_FALSE(model->ticking());
    view->show();
    EXPECT_TRUE(model->ticking());
}

} // namespace
} // namespace ostrel

int main(int argc, char** argv)
{
    // The application must exist before any widget or clipboard use, and the shared English
    // strings must be set before the tests look up texts.
    QApplication app(argc, argv);
    ostrel::AppStrings::setShared(ostrel::AppStrings::loadBundled("en"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
