/*
 * Checks update alerts rendered as Qt message boxes. For each alert UpdateController builds,
 * UpdateAlertBox::make must show the title and message looked up in the shared string table, the
 * expected icon, one done button, and application modality. A second test has a queued timer click
 * the visible box's button, which proves that presentUpdateMessage with UpdateAlertBox::run
 * returns once the alert is dismissed.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Updater/UpdaterWiring.hpp"
#include "OstrelApp/Updater/Views/UpdateAlertBox.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

class UpdateAlertBoxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The QApplication is a function-local static, so one instance serves every test in the
        // binary; argc and argv are static too because QApplication keeps referring to them.
        if (!QApplication::instance()) { // one for the whole binary
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            static QApplication app(argc, argv);
        }
        AppStrings::setShared(AppStrings::loadBundled("en"));
    }
    static QString text(const std::string& key) { return QString::fromStdString(AppStrings::shared().text(key)); }
};

TEST_F(UpdateAlertBoxTest, EachAlertHasItsTextsStyleAndOneDoneButton)
{
    using M = UpdateController::UpdateMessage;
    const struct {
        UpdateAlert alert;
        QMessageBox::Icon icon;
    } cases[] = {
        {UpdateController::busyAlert(), QMessageBox::Information},
        {UpdateController::alertFor(M::restartToFinish), QMessageBox::Information},
        {UpdateController::alertFor(M::tamperedReinstall), QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        const auto box = UpdateAlertBox::make(c.alert);
        EXPECT_EQ(box->text(), text(c.alert.titleKey));
        EXPECT_NE(box->text(), QString::fromStdString(c.alert.titleKey)) << "the table holds the text";
        EXPECT_EQ(box->informativeText(), text(c.alert.messageKey));
        EXPECT_EQ(box->icon(), c.icon) << c.alert.titleKey;
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().front()->text(), text("alert.done"));
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    }
}

TEST_F(UpdateAlertBoxTest, PresentingAMessageReturnsOnceDismissed)
{
    bool dismissed = false;
    // A zero-delay single shot runs only once the modal loop inside presentUpdateMessage is
    // processing events, so by then the box is visible and its one button can be clicked.
    QTimer::singleShot(0, [&] {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                dismissed = true;
                box->buttons().front()->click();
            }
    });
    presentUpdateMessage(UpdateAlertBox::run, UpdateController::UpdateMessage::tamperedReinstall);
    EXPECT_TRUE(dismissed);
}

} // namespace
} // namespace ostrel
