/*
 * Drives UpdateDialog through its model: the test calls UpdateDialogModel methods, then inspects
 * the dialog's widgets, finding buttons by their translated titles. It covers the offer phase with
 * its install and later buttons, progress after install, a refusal that re-enables the offer, and
 * the up-to-date and failure phases that leave only close.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Updater/Views/UpdateDialog.hpp"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

class UpdateDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The same shared QApplication setup as the other view tests; the English table must be
        // loaded before any title lookup.
        if (!QApplication::instance()) { // one for the whole binary
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            static QApplication app(argc, argv);
        }
        AppStrings::setShared(AppStrings::loadBundled("en"));
    }
    // Returns nullptr when no button has that title; shown() treats null as not shown.
    QPushButton* button(const char* key)
    {
        const auto title = QString::fromStdString(AppStrings::shared().text(key));
        for (auto* b : dialog_.findChildren<QPushButton*>())
            if (b->text() == title)
                return b;
        return nullptr;
    }
    bool shown(QWidget* w) { return w && !w->isHidden(); }

    UpdateDialogModel model_;
    // Built from model_, which is declared first, so model calls reach these widgets.
    UpdateDialog dialog_{model_};
};

TEST_F(UpdateDialogTest, OffersTheFoundVersionWithItsDescriptionAsPlainText)
{
    int installs = 0;
    model_.onInstall = [&] { ++installs; };
    // The description carries markup and an ampersand to prove it is shown as literal text.
    model_.showFound("2.0 (20)", "1.0 (10)", "<b>bold?</b> & more");
    const auto labels = dialog_.findChildren<QLabel*>();
    const bool headline = std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QString::fromUtf8("Ostrel 2.0 (20) is available — you have 1.0 (10).");
    });
    EXPECT_TRUE(headline);
    EXPECT_EQ(dialog_.findChild<QPlainTextEdit*>()->toPlainText(), "<b>bold?</b> & more");
    ASSERT_TRUE(shown(button("update.dialog.install")));
    EXPECT_TRUE(shown(button("update.dialog.later")));
    EXPECT_FALSE(shown(button("update.dialog.close")));

    button("update.dialog.install")->click();
    EXPECT_EQ(installs, 1);
    // Install disables itself and reveals the progress bar.
    EXPECT_FALSE(button("update.dialog.install")->isEnabled());
    EXPECT_TRUE(shown(dialog_.findChild<QProgressBar*>()));
    model_.showProgress(0.5);
    // A fraction of 0.5 reads as 500 on the bar.
    EXPECT_EQ(dialog_.findChild<QProgressBar*>()->value(), 500);

    // A refusal keeps the offer, with its reason.
    model_.showRefusal("a recording is in progress");
    EXPECT_TRUE(button("update.dialog.install")->isEnabled());
    EXPECT_FALSE(shown(dialog_.findChild<QProgressBar*>()));
    const auto again = dialog_.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(again.begin(), again.end(), [](QLabel* l) { return l->text() == "a recording is in progress" && !l->isHidden(); }));
}

TEST_F(UpdateDialogTest, UpToDateAndFailureOfferOnlyClose)
{
    model_.showUpToDate();
    EXPECT_TRUE(shown(button("update.dialog.close")));
    EXPECT_FALSE(shown(button("update.dialog.install")));
    dialog_.show();
    button("update.dialog.close")->click();
    // Close returns the model to the hidden phase and hides the dialog.
    EXPECT_EQ(model_.state.get().phase, UpdateDialogModel::Phase::hidden);
    EXPECT_FALSE(dialog_.isVisible());

    int laters = 0;
    model_.onLater = [&] { ++laters; };
    model_.showFound("2.0", "1.0", "");
    // An empty description hides the text box.
    EXPECT_FALSE(shown(dialog_.findChild<QPlainTextEdit*>())); // nothing to show
    model_.install();
    model_.showMessage("the archive's signature does not match");
    EXPECT_TRUE(shown(button("update.dialog.close")));
    EXPECT_FALSE(shown(button("update.dialog.later")));
    // After a failure message, later() no longer calls onLater.
    model_.later(); // not offered any more
    EXPECT_EQ(laters, 0);
}

} // namespace
} // namespace ostrel
