// A notification server that starts after the onboarding permissions page or
// the General tab is open, and one that stops, change their rows at once:
// FdoNotificationBackend follows the bus name, Notifications tells the rows.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Desktop/DesktopTestApp.hpp"
#include "OstrelApp/Desktop/FdoNotificationBackend.hpp"
#include "OstrelApp/Notifications.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Settings/CountingStore.hpp"
#include "OstrelApp/Settings/GeneralTabModel.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// The fake notification server, built with the tests.
const std::string kNotifyd = std::string(OSTREL_BUILD_DIR) + "/tests/Fakes/FakeNotifyd/fake-notifyd";

class NotificationServiceRows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::desktopTestApp();
        // Rows read their text from the shared strings, so these are set once for the suite.
        AppStrings::setShared(AppStrings::loadBundled("en"));
    }

    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "runs under dbus-run-session";
        notifications.registerCategories();
        // Notifications is prepared before the models that read it are built.
        notifications.refreshAuthorization();

        OnboardingPermissions permissions;
        connectNotifications(permissions, notifications);
        OnboardingInitialValues initial;
        initial.initialStep = OnboardingStep::permissions;
        // Onboarding opens on the permissions step, and its queued work runs on main.
        onboarding = std::make_unique<OnboardingModel>(main, nullptr, OnboardingCallbacks{}, permissions, initial);
        onboarding->refreshStatuses();

        // As the shell hands them to the settings window.
        GeneralTabSeams seams;
        // Every seam calls into the same Notifications object, so the onboarding and General rows
        // follow one backend.
        seams.notificationsAuthorized = [this](std::function<void(bool)> answer) {
            answer(notifications.isAuthorized());
        };
        seams.notificationReach = [this] { return notifications.reach(); };
        seams.watchNotificationService = [this](std::function<void()> changed) {
            return notifications.observeService(std::move(changed));
        };
        general = std::make_unique<GeneralTabModel>(settings, seams);
        general->show();
        // Drains the queued work so both models' rows are settled before a test reads them.
        main.runUntilIdle();
    }

    void startServer()
    {
        const auto out = env.root() / "notifyd.out";
        // The server's output goes to a file; the line "ready" there means it is up.
        server.emplace(std::vector<std::string>{kNotifyd}, out.string());
        ASSERT_TRUE(test::eventually([&] { return test::readFile(out).find("ready") != std::string::npos; }))
            << "fake-notifyd did not start";
    }

    // Runs the Qt loop (the bus's signals) and the models' queue until done.
    bool rowsSettle(const std::function<bool()>& done)
    {
        // Each check first drains main, so work posted by the bus's signals has run before done()
        // is judged.
        return test::waitUntil([&] {
            main.runUntilIdle();
            return done();
        });
    }

    // Without a server: none, or one the bus could start where a service
    // file names it.
    struct Rows {
        std::optional<NotificationReach> onboardingReach;
        bool onboardingGranted = false;
        NotificationRowLook general;
        // Defaulted equality compares all three fields, which lets the test compare whole
        // snapshots.
        bool operator==(const Rows&) const = default;
    };
    Rows rows() const
    {
        return {onboarding->notificationReach.get(), onboarding->notificationsGranted.get(), general->notificationRow()};
    }
    // Allowed means banner reach, permission granted on onboarding, and a General row in its
    // default look.
    bool rowsSayAllowed()
    {
        return onboarding->notificationReach.get() == NotificationReach::banners &&
               onboarding->notificationsGranted.get() && general->notificationRow() == NotificationRowLook{};
    }

    test::TempEnvironment env;
    ManualExecutor main;
    AppStrings strings = AppStrings::loadBundled("en");
    FdoNotificationBackend backend;
    Notifications notifications{strings, backend};
    test::CountingStore store;
    SettingsModel settings{store};
    std::unique_ptr<OnboardingModel> onboarding;
    std::unique_ptr<GeneralTabModel> general;
    // Empty until startServer, so a test chooses when the server appears.
    std::optional<test::Child> server;
};

TEST_F(NotificationServiceRows, AServerThatStartsLaterIsTakenUpAndOneThatStopsIsNoticed)
{
    // Snapshot of the rows without a server; after the server stops, they must return to it.
    const Rows without = rows();
    ASSERT_FALSE(rowsSayAllowed()) << "a server already runs on the test bus";
    ASSERT_FALSE(notifications.authorizationGranted());
    // With no server, the General tab shows its notification row.
    ASSERT_TRUE(without.general.shown) << "the General tab says nothing without a server";

    startServer();
    EXPECT_TRUE(rowsSettle([&] { return rowsSayAllowed(); })) << "the rows still say no server runs";
    EXPECT_TRUE(notifications.authorizationGranted());

    // Ends the server with SIGTERM and waits for it to exit before checking the rows.
    server->signal(SIGTERM);
    ASSERT_TRUE(server->wait());
    EXPECT_TRUE(rowsSettle([&] { return rows() == without; })) << "the rows still show the server that stopped";
    EXPECT_FALSE(notifications.authorizationGranted());
}

} // namespace
