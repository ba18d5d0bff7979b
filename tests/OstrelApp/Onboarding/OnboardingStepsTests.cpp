/*
 * Tests the permissions, library and finishing steps of onboarding against a fake notification
 * backend and a fake login item. connectNotifications and connectLoginItem wire these into the
 * model's permission hooks. Each model opens at permissions with null defaults and counts
 * reactivations, finishes and folder picks. Posted tasks wait in the ManualExecutor until
 * runUntilIdle, which lets tests check work that is deferred and answers that are dropped after
 * the model is gone. Some tests load the English strings from the source bundle to check the text
 * of the notes.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/LoginItem.hpp"
#include "OstrelApp/Notifications.hpp"
#include "OstrelApp/Onboarding/OnboardingModel.hpp"
#include "OstrelApp/Onboarding/OnboardingPages.hpp"
#include "OstrelApp/SystemLog.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace ostrel {
namespace {

using Status = NotificationAuthorization;

TEST(PermissionRowLook, GrantedAndRequired)
{
    struct Case {
        bool granted, required, usable;
        PermissionRowLook look;
    };
    // A granted permission shows a success checkmark and a disabled action. An ungranted one shows
    // a secondary circle, with its action enabled only when usable. Required adds the suffix key
    // in either case.
    const Case cases[] = {
        {true, true, true, {"checkmark.circle.fill", PageTint::success, "onboarding.permissions.requiredSuffix", "onboarding.permissions.granted", false}},
        {true, false, true, {"checkmark.circle.fill", PageTint::success, "", "onboarding.permissions.granted", false}},
        {false, true, true, {"circle", PageTint::secondary, "onboarding.permissions.requiredSuffix", "onboarding.permissions.grant", true}},
        {false, false, true, {"circle", PageTint::secondary, "", "onboarding.permissions.grant", true}},
        // Nothing on this desktop the button could start or open.
        {false, false, false, {"circle", PageTint::secondary, "", "onboarding.permissions.grant", false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permissionRowLook(c.granted, c.required, c.usable), c.look) << c.granted << c.required << c.usable;
}

// statusAfterRequest changes the status while a request is running. Answer::fails makes the
// request throw instead of returning.
struct FakeBackend : NotificationBackend {
    Status status = Status::notDetermined;
    std::set<std::string> caps;
    std::optional<Status> statusAfterRequest; // a server the request starts
    enum class Answer { yes, no, fails } answer = Answer::yes;
    int requests = 0;
    int settingsOpened = 0;
    Status authorizationStatus() override { return status; }
    std::set<std::string> capabilities() override { return caps; }
    bool requestAuthorization() override
    {
        ++requests;
        if (statusAfterRequest)
            status = *statusAfterRequest;
        if (answer == Answer::fails)
            throw std::runtime_error("no server could be started");
        return answer == Answer::yes;
    }
    bool openSystemSettings() override { return ++settingsOpened, true; }
    void post(const NotificationRequest&, PostDone done) override { done(std::nullopt); }
    void close(std::uint32_t) override {}
};

// The fake records each register call with its program path and throws when fails is set. Its
// status is always disabled.
struct FakeLoginItem : LoginItem {
    bool fails = false;
    std::vector<std::string> calls;
    LoginItemStatus status() override { return LoginItemStatus::disabled; }
    void registerItem(const std::filesystem::path& program) override
    {
        calls.push_back("register " + program.string());
        if (fails)
            throw std::runtime_error("read-only file system");
    }
    void unregisterItem() override { calls.push_back("unregister"); }
};

struct Steps : ::testing::Test {
    ManualExecutor main;
    FakeBackend backend;
    // Declared after backend, so the backend exists before this object is built over it.
    Notifications notifications{AppStrings::shared(), backend};
    FakeLoginItem loginItem;
    bool mic = false;
    int reactivated = 0;
    int finished = 0;
    std::optional<std::string> picked;
    int picks = 0;

    std::unique_ptr<OnboardingModel> make(std::optional<std::string> library = {})
    {
        OnboardingCallbacks callbacks;
        callbacks.onReactivate = [this] { ++reactivated; };
        callbacks.onFinished = [this] { ++finished; };
        // Counts every call and returns whatever picked holds at that moment; nullopt means no
        // folder came back.
        callbacks.onChooseLibraryFolder = [this] { return ++picks, picked; };
        OnboardingPermissions permissions;
        permissions.microphoneAuthorized = [this] { return mic; };
        connectNotifications(permissions, notifications);
        // This program path is the one the Finishing cases expect to see registered.
        connectLoginItem(permissions, loginItem, "/opt/ostrel/bin/Ostrel");
        OnboardingInitialValues values;
        values.initialStep = OnboardingStep::permissions;
        values.libraryChoice = std::move(library);
        return std::make_unique<OnboardingModel>(main, nullptr, callbacks, permissions, values);
    }
};

TEST_F(Steps, MicrophoneActionReadsTheStatusThenReactivates)
{
    for (const bool authorised : {true, false}) {
        reactivated = 0;
        mic = authorised;
        auto m = make();
        // micGranted starts at the opposite of the fake's answer. Seeing it unchanged before
        // runUntilIdle proves the read was posted as a task.
        m->micGranted = !authorised;
        m->microphoneAction();
        EXPECT_EQ(m->micGranted.get(), !authorised) << "runs as a task, not inline";
        main.runUntilIdle();
        EXPECT_EQ(m->micGranted.get(), authorised);
        EXPECT_EQ(m->primaryEnabled(), authorised) << "the permissions page stays gated without a sound server";
        EXPECT_EQ(reactivated, 1);
    }
}

TEST_F(Steps, NotificationAction)
{
    using Answer = FakeBackend::Answer;
    struct Case {
        const char* name;
        Status status;
        Answer answer;
        bool granted;      // notificationsGranted afterwards
        int requests, settings;
    };
    // A denied status opens system settings without a request. notDetermined sends one request,
    // and its answer decides the grant, with a throw counting as refused. An authorised status
    // does neither and simply reads as granted.
    const Case cases[] = {
        {"denied", Status::denied, Answer::yes, false, 0, 1},
        {"not determined, allowed", Status::notDetermined, Answer::yes, true, 1, 0},
        {"not determined, refused", Status::notDetermined, Answer::no, false, 1, 0},
        {"not determined, request fails", Status::notDetermined, Answer::fails, false, 1, 0},
        {"authorised", Status::authorized, Answer::no, true, 0, 0},
    };
    for (const auto& c : cases) {
        backend.status = c.status;
        backend.answer = c.answer;
        backend.requests = backend.settingsOpened = 0;
        reactivated = 0;
        auto m = make();
        m->notificationAction();
        main.runUntilIdle();
        EXPECT_EQ(m->notificationsGranted.get(), c.granted) << c.name;
        EXPECT_EQ(backend.requests, c.requests) << c.name;
        EXPECT_EQ(backend.settingsOpened, c.settings) << c.name;
        // After a request, the Notifications object itself reports the same grant the model shows.
        if (c.status == Status::notDetermined) {
            EXPECT_EQ(notifications.authorizationGranted(), c.granted) << c.name << ": the object keeps the answer";
        }
        EXPECT_EQ(reactivated, 1) << c.name;
    }
}

TEST_F(Steps, WithoutASoundServerTheStepSaysWhyUntilTheServerAnswers)
{
    // Loads the English strings so the note texts below are real sentences and not keys.
    AppStrings::setShared(AppStrings::load(std::filesystem::path(OSTREL_SOURCE_DIR) / "resources" / "OstrelApp.bundle", "en"));
    auto m = make();
    // The flag stays off until the microphone has been read once. A read with no microphone then
    // sets it and keeps Continue off.
    EXPECT_FALSE(m->soundServerMissing.get()) << "nothing said before the first read";
    m->refreshStatuses();
    EXPECT_TRUE(m->soundServerMissing.get());
    EXPECT_FALSE(m->primaryEnabled());
    const PermissionNote missing = microphoneNote(m->soundServerMissing);
    EXPECT_NE(missing.text.find("PipeWire"), std::string::npos) << missing.text;
    EXPECT_NE(missing.text.find(AppStrings::shared().text("onboarding.permissions.grant")), std::string::npos)
        << "names the button that reads again: " << missing.text;
    EXPECT_TRUE(missing.usable) << "pressing it again reads the microphone again";

    // Pressing the button reads again. With the microphone now there, the flag clears, the note
    // empties and Continue turns on.
    mic = true; // the server came up
    m->microphoneAction();
    main.runUntilIdle();
    EXPECT_FALSE(m->soundServerMissing.get());
    EXPECT_EQ(microphoneNote(m->soundServerMissing), PermissionNote{});
    EXPECT_TRUE(m->primaryEnabled());
}

TEST_F(Steps, NoNotificationServiceIsExplainedAndNeverBlocksTheWayOn)
{
    AppStrings::setShared(AppStrings::load(std::filesystem::path(OSTREL_SOURCE_DIR) / "resources" / "OstrelApp.bundle", "en"));
    const std::string none = AppStrings::shared().text("notif.reach.none");
    const std::string noButtons = AppStrings::shared().text("notif.reach.noButtons");
    // Checks that a real text came back and not the key itself, so the note comparisons below mean
    // something.
    ASSERT_NE(none, "notif.reach.none");
    struct Case {
        const char* name;
        Status status;
        std::set<std::string> caps;
        NotificationReach reach;
        PermissionNote note;
    };
    // Both "actions" and "body" give full banners with no note, while "body" alone adds a usable
    // note. notDetermined with no capabilities is startable. denied gives no reach and a note that
    // is not usable. Continue stays enabled in every case.
    const Case cases[] = {
        {"server with buttons", Status::authorized, {"actions", "body"}, NotificationReach::banners, {}},
        {"server without buttons", Status::authorized, {"body"}, NotificationReach::bannersNoButtons, {noButtons, true}},
        {"server to start", Status::notDetermined, {}, NotificationReach::startable, {}},
        {"no server at all", Status::denied, {}, NotificationReach::none, {none, false}},
    };
    mic = true;
    for (const auto& c : cases) {
        backend.status = c.status;
        backend.caps = c.caps;
        auto m = make();
        EXPECT_EQ(notificationNote(m->notificationReach), PermissionNote{}) << c.name << ": nothing said before a read";
        m->refreshStatuses();
        main.runUntilIdle();
        EXPECT_EQ(m->notificationReach.get(), c.reach) << c.name;
        EXPECT_EQ(notificationNote(m->notificationReach), c.note) << c.name;
        EXPECT_TRUE(m->primaryEnabled()) << c.name;
        m->primaryAction();
        EXPECT_EQ(m->step.get(), OnboardingStep::model) << c.name;
    }
}

TEST_F(Steps, ANotificationServiceThatAppearsIsPickedUpByTheButton)
{
    // Pressing the button on a startable service sends the request, which makes the status
    // authorised. The capabilities read afterwards give banners.
    backend.status = Status::notDetermined;
    auto m = make();
    m->refreshStatuses();
    main.runUntilIdle();
    ASSERT_EQ(m->notificationReach.get(), NotificationReach::startable);
    backend.answer = FakeBackend::Answer::yes;
    backend.statusAfterRequest = Status::authorized;
    backend.caps = {"actions"};
    m->notificationAction();
    main.runUntilIdle();
    EXPECT_EQ(m->notificationReach.get(), NotificationReach::banners);
}

// With the permissions page open, a server that starts later (or goes) is
// taken up at once: its reach, the row's permission and the banners' flag.
TEST_F(Steps, TheNotificationRowFollowsTheServerWhileThePageIsOpen)
{
    backend.status = Status::denied;
    auto m = make();
    m->refreshStatuses();
    main.runUntilIdle();
    ASSERT_EQ(m->notificationReach.get(), NotificationReach::none);
    ASSERT_FALSE(m->notificationsGranted.get());

    backend.status = Status::authorized;
    backend.caps = {"actions", "body"};
    // The wiring has set the backend's change hook. Calling it stands for the service appearing or
    // going away.
    ASSERT_TRUE(backend.onServiceChanged);
    backend.onServiceChanged();
    main.runUntilIdle();
    EXPECT_EQ(m->notificationReach.get(), NotificationReach::banners);
    EXPECT_TRUE(m->notificationsGranted.get());
    // The new grant reaches both the model and the Notifications object.
    EXPECT_TRUE(notifications.authorizationGranted());

    backend.status = Status::denied;
    backend.onServiceChanged();
    main.runUntilIdle();
    EXPECT_EQ(m->notificationReach.get(), NotificationReach::none);
    EXPECT_FALSE(m->notificationsGranted.get());

    // Once the model is destroyed, the hook must still be callable and reach nothing.
    m.reset();
    backend.onServiceChanged(); // no window left to tell
}

TEST_F(Steps, PermissionAnswersAreDroppedOnceTheWindowIsGone)
{
    mic = true;
    backend.status = Status::authorized;
    auto m = make();
    // Both actions post tasks, and the model is destroyed before they run. Neither task may call
    // onReactivate.
    m->microphoneAction();
    m->notificationAction();
    m.reset();
    main.runUntilIdle();
    EXPECT_EQ(reactivated, 0);
}

TEST_F(Steps, LibraryLabel)
{
    test::TempEnvironment env;
    // The check runs inside the temporary environment, and with no user-dirs.dirs the default is
    // the Documents folder.
    EXPECT_EQ(defaultLibraryFolderLabel(), "~/Documents/Ostrel") << "no user-dirs.dirs";
    {
        // XDG_CONFIG_HOME is read directly, so the temporary environment must set it.
        const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
        std::filesystem::create_directories(config);
        std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    }
    EXPECT_EQ(defaultLibraryFolderLabel(), "~/Dokumente/Ostrel");

    // With no choice, the default is shown with a folder icon and not marked as chosen. A choice
    // is shown with a success checkmark.
    EXPECT_EQ(libraryLabel(std::nullopt, "~/Dokumente/Ostrel"),
              (LibraryLabel{"~/Dokumente/Ostrel", false, "folder", PageTint::secondary}));
    EXPECT_EQ(libraryLabel(std::string("~/Calls"), "~/Dokumente/Ostrel"),
              (LibraryLabel{"~/Calls", true, "checkmark.circle.fill", PageTint::success}));
}

TEST_F(Steps, ChoosingAFolderReplacesTheChoiceOnlyWhenOneComesBack)
{
    // The refresh must not drop the initial folder. A cancelled pick keeps "~/Old", and a returned
    // path replaces it; the picker runs both times.
    auto m = make(std::string("~/Old"));
    m->refreshStatuses();
    picked = std::nullopt; // cancelled, refused or the move failed
    m->chooseLibraryFolder();
    EXPECT_EQ(m->libraryChoice.get(), std::optional<std::string>("~/Old"));
    picked = "~/Calls";
    m->chooseLibraryFolder();
    EXPECT_EQ(m->libraryChoice.get(), std::optional<std::string>("~/Calls"));
    EXPECT_EQ(picks, 2);
}

TEST_F(Steps, Finishing)
{
    struct Case {
        const char* name;
        bool autoLaunch, fails;
        std::vector<std::string> calls;
        std::vector<std::string> journal;
    };
    // With auto-launch on, the item is registered at the wired path. With it off, nothing is
    // called, not even unregister. A failed registration writes its message to the journal, and
    // finishing still happens once in every case.
    const Case cases[] = {
        {"on", true, false, {"register /opt/ostrel/bin/Ostrel"}, {}},
        {"off", false, false, {}, {}},
        {"on, registration fails", true, true, {"register /opt/ostrel/bin/Ostrel"},
         {"Auto-launch registration failed: read-only file system"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> journal;
        // The log sink is swapped in to capture journal lines and put back before the checks.
        const auto previous = SystemLog::setSink([&](std::string_view line) { journal.emplace_back(line); });
        loginItem.calls.clear();
        loginItem.fails = c.fails;
        finished = 0;
        auto m = make();
        m->autoLaunch = c.autoLaunch;
        m->applyAutoLaunchAndFinish();
        SystemLog::setSink(previous);
        EXPECT_EQ(loginItem.calls, c.calls) << c.name << ": nothing unregistered when off";
        EXPECT_EQ(journal, c.journal) << c.name;
        EXPECT_EQ(finished, 1) << c.name;
    }
}

} // namespace
} // namespace ostrel
