/*
 * Exercises UpdateController against a FakeUpdater that counts probes and interactive checks, with
 * a ManualExecutor as the main queue so queued work and timed retries run only when a test drives
 * them. The tests cover the busy rule that wireUpdater builds from the batch and capture closures,
 * and the CheckState moves of an inline check on found, no-update and cycle-end answers. They also
 * cover the handoff from a background probe to the interactive dialog, with its three-second retry
 * limit, how a failed start is logged, the relaunch flag and the alerts for each message.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Updater/UpdateController.hpp"
#include "OstrelApp/Updater/UpdaterWiring.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using CheckState = UpdateController::CheckState;
using UpdateMessage = UpdateController::UpdateMessage;

// Stands in for the Updater: records what the controller asks of it.
struct FakeUpdater : UpdaterControl {
    // When set, start() appends "start" here, so a test can see when start ran relative to its
    // other steps.
    std::vector<std::string>* journal = nullptr;
    // start() returns this; a value makes the controller treat the start as failed with that
    // error.
    std::optional<UpdaterError> startError;
    // canCheckNow's answer; false models an updater whose cycle is still running.
    bool canCheck = true;
    int probes = 0;
    int interactive = 0;

    std::optional<UpdaterError> start() override
    {
        if (journal)
            journal->push_back("start");
        return startError;
    }
    bool canCheckNow() const override { return canCheck; }
    void probeInBackground() override { ++probes; }
    void checkInteractively() override { ++interactive; }
};

class UpdateControllerTest : public ::testing::Test {
protected:
    ManualExecutor main_;
    ManualWallClock clock_;
    InMemoryUserDefaults defaults_;
    std::vector<UpdateAlert> alerts_;
    // Every alert the controller raises lands in alerts_, in order.
    UpdateController controller_{main_, defaults_, [this](const UpdateAlert& a) { alerts_.push_back(a); }};
    FakeUpdater updater_;
    MenuBarController menu{AppStrings::shared(), clock_, main_};
    std::vector<CheckState> states_;
    // Members are built in declaration order, so controller_ and states_ exist before this
    // subscription observes checkState; the busy test expects states_ to stay empty when nothing
    // changes.
    Subscription sub_ = controller_.checkState.observe([this](CheckState s) { states_.push_back(s); });

    // Common start for the handoff and cycle tests: it starts the fake with canCheck true, runs an
    // inline check and asserts the state is checking with exactly one probe sent; a failed ASSERT
    // here returns only from this helper.
    void startInline()
    {
        controller_.start(updater_);
        controller_.checkForUpdatesInline();
        ASSERT_EQ(controller_.checkState.get(), CheckState::checking);
        ASSERT_EQ(updater_.probes, 1);
    }
};

TEST_F(UpdateControllerTest, BusyRuleRefusesChecksAndInstallsWithItsCodes)
{
    // Loads the English string table, so the busy message can be compared with real text rather
    // than with its key.
    AppStrings::setShared(AppStrings::load(std::filesystem::path(OSTREL_SOURCE_DIR) / "resources" / "OstrelApp.bundle", "en"));
    std::optional<RecordingState> capture = RecordingState::idle;
    bool batch = false;
    // The closures report whether a batch is unfinished, the recording state (nullopt meaning no
    // capture coordinator) and where messages go; batch and capture are captured by reference, so
    // each case below changes what the controller reads.
    wireUpdater(controller_, updater_, menu,
                {[&] { return batch; }, [&] { return capture; }, [](UpdateMessage) {}});
    struct Case {
        const char* name;
        std::optional<RecordingState> capture;
        bool batch;
        bool busy;
    };
    const Case cases[] = {
        {"idle", RecordingState::idle, false, false},
        {"no capture coordinator", std::nullopt, false, false},
        {"recording", RecordingState::recording, false, true},
        {"manual recording", RecordingState::recordingManual, false, true},
        {"wind-down", RecordingState::windDown, false, true},
        {"pre-roll", RecordingState::preRoll, false, true},
        {"finishing", RecordingState::finishing, false, true},
        {"batch unfinished, capture idle", RecordingState::idle, true, true},
        {"batch unfinished, no capture", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        capture = c.capture;
        batch = c.batch;
        // mayCheck and mayInstall return an error value when refused and nothing when allowed.
        const auto check = controller_.mayCheck();
        const auto install = controller_.mayInstall();
        EXPECT_EQ(check.has_value(), c.busy) << c.name;
        EXPECT_EQ(install.has_value(), c.busy) << c.name;
        // Both answers carry the same domain and busy text but different codes, 1 for a check and
        // 2 for an install.
        if (c.busy && check && install) {
            EXPECT_EQ(check->errorDomain, "com.vendrix.Ostrel.update") << c.name;
            EXPECT_EQ(check->code, 1) << c.name;
            EXPECT_EQ(install->code, 2) << c.name;
            EXPECT_EQ(check->message, AppStrings::shared().text("update.deferred.busy")) << c.name;
            EXPECT_NE(check->message, "update.deferred.busy") << "the table holds the text";
        }
    }
    // Allowed again once the batch ends.
    batch = true;
    capture = RecordingState::idle;
    // An error value converts to true, so this asserts the check is refused while the batch runs;
    // once the flag drops, both answer nothing.
    ASSERT_TRUE(controller_.mayCheck());
    batch = false;
    EXPECT_FALSE(controller_.mayCheck());
    EXPECT_FALSE(controller_.mayInstall());
}

TEST_F(UpdateControllerTest, BusyInlineCheckAndInstallItemShowTheBusyAlertOnly)
{
    // With no capture or message closure, only the batch closure decides, and it always reports
    // busy.
    wireUpdater(controller_, updater_, menu, {[] { return true; }, {}, {}});
    controller_.checkForUpdatesInline();
    // The menu's install item goes through the same busy rule as the inline check.
    menu.onInstallUpdate();
    EXPECT_EQ(controller_.checkState.get(), CheckState::idle);
    // Refused requests never move checkState, so the observer records nothing, the updater sees no
    // probe or interactive check, and each refusal raises the same busy alert once.
    EXPECT_TRUE(states_.empty());
    EXPECT_EQ(updater_.probes + updater_.interactive, 0);
    const UpdateAlert busy{"update.busy.title", "update.busy.message", false};
    EXPECT_EQ(alerts_, (std::vector<UpdateAlert>{busy, busy}));
}

TEST_F(UpdateControllerTest, InlineFoundHandsOverToTheDialogAndShowsTheInstallItem)
{
    wireUpdater(controller_, updater_, menu, {[] { return false; }, {}, {}});
    controller_.checkForUpdatesInline();
    ASSERT_EQ(updater_.probes, 1);
    // While the probe's cycle runs, the updater cannot start an interactive check, so the found
    // answer must not end the inline check yet.
    updater_.canCheck = false; // the probe's cycle runs
    controller_.found("2.1");
    EXPECT_TRUE(controller_.updateAvailable.get());
    EXPECT_EQ(controller_.availableDisplayVersion.get(), "2.1");
    EXPECT_EQ(menu.updateVersion(), "2.1");
    EXPECT_EQ(controller_.checkState.get(), CheckState::checking);
    updater_.canCheck = true;
    // A clean cycle end after a found answer keeps the state at checking and leaves the handoff to
    // run on main_.
    controller_.cycleFinished(std::nullopt);
    EXPECT_EQ(updater_.interactive, 0) << "queued, not run inside the cycle's end";
    EXPECT_EQ(controller_.checkState.get(), CheckState::checking);
    main_.runUntilIdle();
    EXPECT_EQ(updater_.interactive, 1);
    // The observer saw checking and then idle: a check handed to the dialog ends at idle, not at
    // upToDate.
    EXPECT_EQ(states_, (std::vector<CheckState>{CheckState::checking, CheckState::idle}));
    // The menu's install item runs the same dialog flow.
    menu.onInstallUpdate();
    EXPECT_EQ(updater_.interactive, 2);
}

TEST_F(UpdateControllerTest, NoUpdateReasons)
{
    struct Case {
        std::optional<int> reason;
        CheckState state;
        std::string log;
    };
    // Reasons 1 and 2 read as up to date and log nothing; reason 7, and a missing reason logged as
    // -1, count as failed and are logged with the text passed along.
    const Case cases[] = {
        {1, CheckState::upToDate, ""},
        {2, CheckState::upToDate, ""},
        {7, CheckState::failed, "updater: inline check, no update (reason=7): why"},
        {std::nullopt, CheckState::failed, "updater: inline check, no update (reason=-1): why"},
    };
    controller_.start(updater_);
    for (const auto& c : cases) {
        // A fresh LogCapture for each case keeps an earlier case's line from satisfying contains.
        test::LogCapture log;
        controller_.checkForUpdatesInline();
        controller_.noUpdateFound(c.reason, "why");
        EXPECT_EQ(controller_.checkState.get(), c.state) << c.reason.value_or(-1);
        EXPECT_EQ(log.contains("inline check, no update"), !c.log.empty());
        if (!c.log.empty()) {
            EXPECT_TRUE(log.contains(c.log)) << c.log;
        }
        // The cycle's end after the answer changes nothing more.
        controller_.cycleFinished(std::nullopt);
        EXPECT_EQ(controller_.checkState.get(), c.state);
    }
    // A scheduled cycle's answer leaves the inline state alone.
    controller_.noUpdateFound(7, "scheduled");
    controller_.cycleFinished(UpdaterError{UpdaterError::feed, "offline"});
    EXPECT_EQ(controller_.checkState.get(), CheckState::failed) << "as the last inline check left it";
    // Setting checkState by hand shows that the erroring scheduled cycle does not overwrite
    // upToDate with failed either.
    controller_.checkState = CheckState::upToDate;
    controller_.cycleFinished(UpdaterError{UpdaterError::feed, "offline"});
    EXPECT_EQ(controller_.checkState.get(), CheckState::upToDate);
}

TEST_F(UpdateControllerTest, CycleEndWithAndWithoutError)
{
    // startInline leaves the check running; a cycle end with no answer and no error counts as up
    // to date.
    startInline();
    controller_.cycleFinished(std::nullopt);
    EXPECT_EQ(controller_.checkState.get(), CheckState::upToDate);

    test::LogCapture log;
    controller_.checkForUpdatesInline();
    // With an error the state becomes failed and the error text follows a fixed prefix in the log.
    controller_.cycleFinished(UpdaterError{UpdaterError::feed, "feed unreachable"});
    EXPECT_EQ(controller_.checkState.get(), CheckState::failed);
    EXPECT_TRUE(log.contains("updater: inline check cycle ended with error: feed unreachable"));
}

TEST_F(UpdateControllerTest, InlineCheckFailsWithoutARunnableUpdater)
{
    // Before start the controller has no updater, so the inline check fails at once.
    controller_.checkForUpdatesInline();
    EXPECT_EQ(controller_.checkState.get(), CheckState::failed) << "not started";
    // checkState is assignable, which lets the test reset it between steps.
    controller_.checkState = CheckState::idle;
    updater_.canCheck = false;
    // The updater starts, but canCheckNow is false because a cycle is already running, so the
    // check fails without probing.
    controller_.start(updater_);
    controller_.checkForUpdatesInline();
    EXPECT_EQ(controller_.checkState.get(), CheckState::failed) << "a cycle runs";
    EXPECT_EQ(updater_.probes, 0);
}

TEST_F(UpdateControllerTest, ACopyThatNeverUpdatesItselfSaysWhyInsteadOfFailing)
{
    struct Case {
        const char* name;
        std::optional<UpdaterError> startError;
        CheckState state;
    };
    const Case cases[] = {
        {"no feed address", UpdaterError{UpdaterError::notConfigured, "updates are not configured in this build"},
         CheckState::offInThisBuild},
        {"installed by the system", UpdaterError{UpdaterError::systemManaged, "updates are managed by the system"},
         CheckState::systemManaged},
        {"started, a cycle runs", std::nullopt, CheckState::failed},
    };
    for (const auto& c : cases) {
        // A fresh FakeUpdater for each case keeps probe counts from carrying over between cases.
        FakeUpdater updater;
        updater.startError = c.startError;
        // A stopped updater cannot check either; only the reason differs.
        updater.canCheck = false;
        // Starting from upToDate shows that the state is overwritten, not only set when idle.
        controller_.checkState = CheckState::upToDate;
        controller_.start(updater);
        controller_.checkForUpdatesInline();
        // The start error picks the state: notConfigured gives offInThisBuild, systemManaged gives
        // systemManaged, and a clean start with a busy updater gives failed.
        EXPECT_EQ(controller_.checkState.get(), c.state) << c.name;
        // Asking a second time gives the same state and still sends no probe.
        controller_.checkForUpdatesInline();
        EXPECT_EQ(controller_.checkState.get(), c.state) << c.name << ", asked again";
        EXPECT_EQ(updater.probes, 0) << c.name;
    }
}

TEST_F(UpdateControllerTest, HandoffTimesOutAtThreeSecondsNotBefore)
{
    startInline();
    controller_.found("2.1");
    updater_.canCheck = false; // the probe session never ends
    controller_.cycleFinished(std::nullopt);
    test::LogCapture log;
    // The queued handoff runs for the first time at time zero; canCheck is false, so it schedules
    // a retry.
    main_.runUntilIdle(); // attempt 0
    // Retries come every 300 ms, attempt n at n × 300 ms, so 2700 ms covers attempts 1 to 9 and
    // attempt 10 falls at 3000 ms.
    main_.advance(std::chrono::milliseconds(2700)); // attempts 1..9
    EXPECT_EQ(controller_.checkState.get(), CheckState::checking);
    EXPECT_FALSE(log.contains("verbose handoff timed out"));
    // At 2999 ms no attempt has run since the one at 2700 ms, so the check is still running.
    main_.advance(std::chrono::milliseconds(299));
    EXPECT_EQ(controller_.checkState.get(), CheckState::checking);
    main_.advance(std::chrono::milliseconds(1)); // attempt 10, 3.0 s after the first
    // Attempt 10 gives up: the state becomes failed, the dialog never opens and no retry stays
    // queued.
    EXPECT_EQ(controller_.checkState.get(), CheckState::failed);
    EXPECT_TRUE(log.contains("updater: verbose handoff timed out waiting for the probe session to end"));
    EXPECT_EQ(updater_.interactive, 0);
    EXPECT_EQ(main_.pending(), 0);
}

TEST_F(UpdateControllerTest, HandoffRetriesUntilTheUpdaterCanCheck)
{
    startInline();
    controller_.found("2.1");
    updater_.canCheck = false;
    controller_.cycleFinished(std::nullopt);
    main_.runUntilIdle();
    // 600 ms covers attempts 1 and 2, both refused; once canCheck turns true, attempt 3 at 900 ms
    // opens the dialog once, ends at idle and leaves nothing pending.
    main_.advance(std::chrono::milliseconds(600));
    updater_.canCheck = true;
    main_.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(updater_.interactive, 1);
    EXPECT_EQ(controller_.checkState.get(), CheckState::idle);
    EXPECT_EQ(main_.pending(), 0);
}

TEST_F(UpdateControllerTest, WireUpdaterSetsEverythingBeforeStarting)
{
    std::vector<std::string> journal;
    updater_.journal = &journal;
    std::vector<UpdateMessage> messages;
    // At start the closures and the menu callback are already in place.
    struct Probe : FakeUpdater {
        UpdateController* c = nullptr;
        MenuBarController* m = nullptr;
        std::vector<std::string>* j = nullptr;
        std::optional<UpdaterError> start() override
        {
            j->push_back(std::string("start busy=") + (c->isJobInFlight() ? "1" : "0")
                         + " install=" + (m->onInstallUpdate ? "1" : "0"));
            c->onUpdateAvailable("9.9");
            c->presentMessage(UpdateMessage::restartToFinish);
            return std::nullopt;
        }
    } probe;
    probe.c = &controller_;
    probe.m = &menu;
    probe.j = &journal;
    test::LogCapture log;
    wireUpdater(controller_, probe, menu,
                {[] { return true; }, {}, [&](UpdateMessage m) { messages.push_back(m); }});
    // Exactly one journal entry: wireUpdater calls start once, with the busy closure (always true
    // here) and the install callback already set.
    EXPECT_EQ(journal, (std::vector<std::string>{"start busy=1 install=1"}));
    EXPECT_EQ(menu.updateVersion(), "9.9");
    EXPECT_EQ(messages, (std::vector<UpdateMessage>{UpdateMessage::restartToFinish}));
    // controller() returns the updater that was passed to wireUpdater.
    EXPECT_EQ(controller_.controller(), &probe);
    EXPECT_TRUE(log.contains("updater: started (feed checks armed)"));
}

TEST_F(UpdateControllerTest, FailedStartIsLoggedAndTheUpdaterStays)
{
    struct Case {
        UpdaterError error;
        std::string log;
    };
    // The log names the updater error domain with code 1 for notConfigured and 2 for
    // systemManaged, followed by the error text.
    const Case cases[] = {
        {{UpdaterError::notConfigured, "updates are not configured in this build"},
         "updater failed to start: domain=com.vendrix.Ostrel.updater code=1 updates are not configured in this build"},
        {{UpdaterError::systemManaged, "updates are managed by the system"},
         "updater failed to start: domain=com.vendrix.Ostrel.updater code=2 updates are managed by the system"},
    };
    for (const auto& c : cases) {
        FakeUpdater updater;
        updater.startError = c.error;
        test::LogCapture log;
        controller_.start(updater);
        EXPECT_TRUE(log.contains(c.log)) << c.log;
        EXPECT_FALSE(log.contains("feed checks armed"));
        // After a failed start the controller still reports this updater as its controller(), and
        // "feed checks armed" is never logged.
        EXPECT_EQ(controller_.controller(), &updater);
    }
}

TEST_F(UpdateControllerTest, WillRelaunchMarksTheSelfUpdate)
{
    // Fresh defaults read false for the flag; willRelaunch must store boolean true under the full
    // key spelled out below.
    EXPECT_FALSE(defaults_.boolean(UpdateController::postUpdateFlagKey));
    controller_.willRelaunch();
    EXPECT_EQ(defaults_.object("com.vendrix.Ostrel.didSelfUpdate"), DefaultsValue(true));
}

TEST(UpdateMessages, AlertsByKey)
{
    std::vector<UpdateAlert> shown;
    const auto run = [&](const UpdateAlert& a) { shown.push_back(a); };
    // Each message maps to a title key, a text key and a flag; of these two messages, only
    // tamperedReinstall sets the flag.
    presentUpdateMessage(run, UpdateMessage::restartToFinish);
    presentUpdateMessage(run, UpdateMessage::tamperedReinstall);
    EXPECT_EQ(shown, (std::vector<UpdateAlert>{{"update.installed.title", "update.installed.restart", false},
                                               {"update.tampered.title", "update.tampered.message", true}}));
}

} // namespace
} // namespace ostrel
