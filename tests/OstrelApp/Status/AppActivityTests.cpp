// The activity model: the status derived from capture, the batch, the memory
// wait and the last failure; reports of capture and of the batch that arrive
// in either order; and what the display receives.
#include "OstrelApp/AppActivity.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

// Named: the unity build puts this file beside the other status tests.
namespace activity_tests {

using State = RecordingState;
using Side = AppActivity::Side;

// A fixed instant, so that recording times built from it compare exactly; the tests use only
// offsets from it, never the clock.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
// By the expectations below, a job on this path is labelled "Talk", the part after the date and
// time.
const std::filesystem::path kTalk = "/lib/05.03.2024-14.30-dropped-Talk";
// By the expectations below, a job on this path, which has no trailing name, is labelled by its
// time, "15:10".
const std::filesystem::path kCall = "/lib/05.03.2024-15.10-recorded";

// Builds a batch with done before total, unlike the struct's field order. With no active job and
// percent 0 it stands for a batch between jobs. For example, running(1, 3) means one of three jobs
// done with none active, which derive turns into queued(2).
AppActivity::Batch running(std::int64_t done, std::int64_t total, std::optional<std::filesystem::path> active = {},
                           std::int64_t percent = 0)
{
    // Designated initializers must follow the declaration order, so total is written before done
    // here even though the parameters take done first.
    return {.total = total, .done = done, .active = std::move(active), .percent = percent};
}

// Checks the pure derivation, row by row: each fact alone, then pairs of facts where lastReport
// decides which side wins.
TEST(AppActivityDerivation, EveryFactAndWhichSideReportedLast)
{
    // Passed to derive as recordingSince; every row that expects a recording expects this same
    // instant back.
    const auto since = kNow - 30s;
    const std::optional<std::string> none;
    const std::optional<std::string> boom = "boom";
    // waitingForService defaults to 0, so only the rows at the end of the table set it.
    struct Row {
        const char* what;
        State capture;
        AppActivity::Batch batch;
        bool waitingForMemory;
        std::optional<std::string> failure;
        Side lastReport;
        AppStatus status;
        std::int64_t waitingForService = 0;
    };
    // Reading the rows: a running batch with no active job shows queued(total - done); a batch
    // with done equal to total shows idle; a memory wait outranks a failure. An idle capture or an
    // empty batch never hides the other side, whichever reported last. The "finishing" row shows
    // one job of one labelled "call" even with no batch.
    const Row rows[] = {
        {"nothing", State::idle, {}, false, none, Side::capture, AppStatus::idle()},
        {"pre-roll", State::preRoll, {}, false, none, Side::capture, AppStatus::preRoll()},
        {"recording", State::recording, {}, false, none, Side::capture, AppStatus::recording(since, "call")},
        {"by hand", State::recordingManual, {}, false, none, Side::capture, AppStatus::recording(since, "call")},
        {"wind-down", State::windDown, {}, false, none, Side::capture, AppStatus::windDown()},
        {"finishing", State::finishing, {}, false, none, Side::capture, AppStatus::transcribing(0, 1, "call", 0)},
        {"active job", State::idle, running(1, 3, kTalk, 40), false, none, Side::batch,
         AppStatus::transcribing(1, 3, "Talk", 40)},
        {"no active job", State::idle, running(1, 3), false, none, Side::batch, AppStatus::queued(2)},
        {"every job ended", State::idle, running(2, 2), false, none, Side::batch, AppStatus::idle()},
        {"memory wait", State::idle, running(0, 1, kTalk), true, none, Side::batch, AppStatus::waitingForMemory()},
        {"failure during a batch", State::idle, running(1, 2, kTalk), false, boom, Side::batch,
         AppStatus::error("boom")},
        {"failure after the batch", State::idle, {}, false, boom, Side::batch, AppStatus::error("boom")},
        {"failure behind the wait", State::idle, running(0, 2), true, boom, Side::batch,
         AppStatus::waitingForMemory()},
        {"batch, then capture", State::preRoll, running(0, 1, kTalk), false, none, Side::capture,
         AppStatus::preRoll()},
        {"capture, then batch", State::preRoll, running(0, 1, kTalk), false, none, Side::batch,
         AppStatus::transcribing(0, 1, "Talk", 0)},
        {"capture over the wait", State::windDown, running(0, 1), true, none, Side::capture, AppStatus::windDown()},
        {"an empty batch hides no recording", State::recording, {}, false, none, Side::batch,
         AppStatus::recording(since, "call")},
        {"an idle capture hides no batch", State::idle, running(0, 2, kCall), false, none, Side::capture,
         AppStatus::transcribing(0, 2, "15:10", 0)},
        // Sessions that wait for the service show once nothing else on the
        // batch side does; never over a recording capture reported last.
        {"sessions wait for the service", State::idle, {}, false, none, Side::batch, AppStatus::waitingForService(2),
         2},
        {"they wait after capture's idle", State::idle, {}, false, none, Side::capture, AppStatus::waitingForService(2),
         2},
        {"they wait behind a batch", State::idle, running(0, 1, kTalk), false, none, Side::batch,
         AppStatus::transcribing(0, 1, "Talk", 0), 2},
        {"they wait behind a memory wait", State::idle, running(0, 1), true, none, Side::batch,
         AppStatus::waitingForMemory(), 2},
        {"they wait behind a failure", State::idle, {}, false, boom, Side::batch, AppStatus::error("boom"), 2},
        {"they wait under a recording", State::recording, {}, false, none, Side::capture,
         AppStatus::recording(since, "call"), 2},
    };
    for (const Row& row : rows) {
        // A fresh Facts for each row, so no field set by an earlier row carries over.
        AppActivity::Facts facts;
        facts.capture = row.capture;
        facts.recordingSince = since;
        facts.batch = row.batch;
        facts.waitingForMemory = row.waitingForMemory;
        facts.waitingForService = row.waitingForService;
        facts.failure = row.failure;
        facts.lastReport = row.lastReport;
        // row.what names the row in the failure message, because the loop itself gives no other
        // clue which row failed.
        EXPECT_EQ(AppActivity::derive(facts), row.status) << row.what;
    }
}

// Capture's report and the batch's report of one moment may reach the main
// thread in either order; what stays shown must not depend on it.
TEST(AppActivityReports, CaptureAndBatchReportsInEitherOrderShowTheSame)
{
    using Report = std::function<void(AppActivity&)>;
    // before sets up the shared situation. capture and batch are the two reports whose arrival
    // order is swapped.
    struct Row {
        const char* what;
        Report before; // the situation both reports arrive in
        Report capture;
        Report batch;
        AppStatus status;
    };
    // Takes capture from recording into finishing. Finishing on its own already shows
    // transcription of one job, so the rows that use this start from a transcribing status.
    const Report recordingFinishes = [](AppActivity& a) {
        a.captureChanged(State::recording, kNow);
        a.captureChanged(State::finishing, kNow);
    };
    const Row rows[] = {
        {"a recorded call's job is counted as capture returns to idle", recordingFinishes,
         [](AppActivity& a) { a.captureChanged(State::idle, kNow); }, [](AppActivity& a) { a.jobEntered(kCall); },
         AppStatus::transcribing(0, 1, "15:10", 0)},
        {"an import's progress as capture returns to idle",
         [](AppActivity& a) {
             // The job is entered first and capture reports after it, so pre-roll is what shows
             // before the two reports under test arrive.
             a.jobEntered(kTalk);
             a.captureChanged(State::preRoll, kNow);
         },
         [](AppActivity& a) { a.captureChanged(State::idle, kNow); }, [](AppActivity& a) { a.jobProgress(kTalk, 40); },
         AppStatus::transcribing(0, 1, "Talk", 40)},
        {"the batch ends as capture returns to idle",
         [](AppActivity& a) {
             // Capture finishing after the job was entered means capture was the last to report
             // when the reports under test start.
             a.jobEntered(kTalk);
             a.captureChanged(State::finishing, kNow);
         },
         [](AppActivity& a) { a.captureChanged(State::idle, kNow); },
         [](AppActivity& a) {
             // The batch side's report is the job's end followed by the batch's end; together they
             // leave no batch for capture's idle to reveal.
             a.jobEnded(kTalk);
             a.batchEnded();
         },
         AppStatus::idle()},
        {"the batch ends as a recording starts",
         [](AppActivity& a) { a.jobEntered(kTalk); },
         [](AppActivity& a) { a.captureChanged(State::recording, kNow); },
         [](AppActivity& a) {
             // Whichever order these arrive in, the recording must win over the ended batch. Its
             // time is kNow, taken when capture entered recording.
             a.jobEnded(kTalk);
             a.batchEnded();
         },
         AppStatus::recording(kNow, "call")},
        {"the batch is cancelled as a call is detected",
         [](AppActivity& a) { a.jobEntered(kTalk); },
         [](AppActivity& a) { a.captureChanged(State::preRoll, kNow); },
         [](AppActivity& a) { a.batchCancelled(); }, AppStatus::preRoll()},
        {"the wait ends as capture returns to idle",
         [](AppActivity& a) {
             // The wait starts during the batch, then pre-roll covers it. Once the wait ends and
             // capture is idle, the job shows at 0 percent.
             a.jobEntered(kTalk);
             a.memoryWaitChanged(true);
             a.captureChanged(State::preRoll, kNow);
         },
         [](AppActivity& a) { a.captureChanged(State::idle, kNow); },
         [](AppActivity& a) { a.memoryWaitChanged(false); }, AppStatus::transcribing(0, 1, "Talk", 0)},
    };
    for (const Row& row : rows) {
        // Each row runs twice, once with capture's report first and once with the batch's first,
        // and both runs must end on the same status.
        for (bool captureFirst : {true, false}) {
            std::vector<AppStatus> shown;
            // A fresh activity for each order. The callback records every status pushed to the
            // display, so the last one pushed can be compared with status().
            AppActivity activity([&](const AppStatus& s) { shown.push_back(s); });
            row.before(activity);
            (captureFirst ? row.capture : row.batch)(activity);
            (captureFirst ? row.batch : row.capture)(activity);
            // Both checks are needed: status() alone would pass even if the model changed without
            // telling the display.
            EXPECT_EQ(activity.status(), row.status) << row.what << (captureFirst ? ", capture first" : ", batch first");
            // ASSERT rather than EXPECT, so the test stops before shown.back() is called on an
            // empty vector.
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back(), row.status) << row.what << ": the display was left behind";
        }
    }
}

TEST(AppActivityReports, EachReportShowsTheStatusAndProgressThatDoesNotMoveShowsNothing)
{
    std::vector<std::string> shown;
    // Records each status as spec(kNow). The expected strings show its form: kind, done/total,
    // percent, then the label.
    AppActivity activity([&](const AppStatus& s) { shown.push_back(s.spec(kNow)); });
    activity.jobEntered(kTalk);
    // A refresh while a batch exists pushes the status even when nothing changed, hence the
    // repeated first entry.
    activity.refreshBatch(); // the same value again: the display refreshes
    activity.jobProgress(kTalk, 17);
    // A repeated 17 adds no entry; the later 5, lower than 17, adds none either.
    activity.jobProgress(kTalk, 17);
    activity.jobProgress(kTalk, 5);
    activity.jobProgress(kTalk, 50);
    // A second job raises the total to 2. Talk's label and its 50 percent stay shown.
    activity.jobEntered(kCall);
    // Progress from the newer job replaces both the label and the percent.
    activity.jobProgress(kCall, 10); // another job takes the status over
    // This end and the refresh after it add a single entry between them: queued:1, one of two done
    // with no job active.
    activity.jobEnded(kCall);
    activity.refreshBatch();
    // These two together add the single idle entry at the end of the expected list.
    activity.jobEnded(kTalk);
    activity.batchEnded();
    // After batchEnded there is no batch, so neither this refresh nor the stray progress below
    // adds an entry.
    activity.refreshBatch(); // no batch: nothing
    activity.jobProgress(kTalk, 90); // outside any batch: nothing
    EXPECT_EQ(shown, (std::vector<std::string>{"transcribing:0/1:0:Talk", "transcribing:0/1:0:Talk",
                                               "transcribing:0/1:17:Talk", "transcribing:0/1:50:Talk",
                                               "transcribing:0/2:50:Talk", "transcribing:0/2:10:15:10", "queued:1",
                                               "idle"}));
}

TEST(AppActivityReports, TheRecordingTimeIsTakenAtEachEntry)
{
    AppActivity activity;
    // Going into wind-down hides the recording time, and the status shows nothing of it.
    activity.captureChanged(State::recording, kNow);
    activity.captureChanged(State::windDown, kNow + 10s);
    EXPECT_EQ(activity.status(), AppStatus::windDown());
    // Coming back to recording takes the new time, kNow + 40s, not the first entry's kNow.
    activity.captureChanged(State::recording, kNow + 40s);
    EXPECT_EQ(activity.status(), AppStatus::recording(kNow + 40s, "call"));
    // A switch to manual recording also restarts the time, even though it comes straight from
    // recording.
    activity.captureChanged(State::recordingManual, kNow + 50s);
    EXPECT_EQ(activity.status(), AppStatus::recording(kNow + 50s, "call"));
}

TEST(AppActivityReports, AMemoryWaitCountsOnlyDuringABatchAndHidesItsChanges)
{
    AppActivity activity;
    // With no batch running, the call returns false and the status stays idle. It returns true
    // only for the change that starts a wait during a batch.
    EXPECT_FALSE(activity.memoryWaitChanged(true)) << "no batch";
    EXPECT_EQ(activity.status(), AppStatus::idle());
    activity.jobEntered(kTalk);
    EXPECT_TRUE(activity.memoryWaitChanged(true));
    // A second true during the same wait returns false, so one wait gives one banner.
    EXPECT_FALSE(activity.memoryWaitChanged(true)) << "one wait, one banner";
    // Progress and a failure during the wait change the status behind the wait, not the one shown.
    // statusBeforeMemoryWait exposes that hidden status, here the failure.
    activity.jobProgress(kTalk, 30);
    activity.jobFailed("boom");
    EXPECT_EQ(activity.status(), AppStatus::waitingForMemory());
    EXPECT_EQ(activity.statusBeforeMemoryWait(), AppStatus::error("boom"));
    activity.captureChanged(State::preRoll, kNow); // capture is never held back
    EXPECT_EQ(activity.status(), AppStatus::preRoll());
    // Once capture is idle again the wait shows again, because the batch has not ended.
    activity.captureChanged(State::idle, kNow);
    EXPECT_EQ(activity.status(), AppStatus::waitingForMemory()) << "the service still waits";
    // Ending the wait returns false and shows the job at 30 percent, not the failure. Capture
    // reported after the failure, and that report replaced it.
    EXPECT_FALSE(activity.memoryWaitChanged(false));
    EXPECT_EQ(activity.status(), AppStatus::transcribing(0, 1, "Talk", 30)) << "capture's report replaced the failure";
    // With no wait in progress there is no hidden status left to report.
    EXPECT_EQ(activity.statusBeforeMemoryWait(), std::nullopt);
}

TEST(AppActivityReports, AFailureShowsUntilTheNextBatchReportOrOnceInTheMenu)
{
    AppActivity activity;
    activity.jobEntered(kTalk);
    activity.jobEntered(kCall);
    activity.jobEnded(kTalk);
    // The failure shows while kCall is still counted, so the batch stays unfinished.
    activity.jobFailed("boom");
    EXPECT_EQ(activity.status(), AppStatus::error("boom"));
    EXPECT_TRUE(activity.batchUnfinished()) << "the other job goes on";
    // The next batch report replaces the failure: one of two done, kCall at 20 percent.
    activity.jobProgress(kCall, 20);
    EXPECT_EQ(activity.status(), AppStatus::transcribing(1, 2, "15:10", 20));
    activity.jobEnded(kCall);
    // Once the last job has ended, its failure also closes the batch, so batchUnfinished turns
    // false while the error still shows.
    activity.jobFailed("again");
    EXPECT_FALSE(activity.batchUnfinished()) << "the last job's failure ends the batch";
    EXPECT_EQ(activity.status(), AppStatus::error("again"));
    // Opening the menu shows the failure once and clears it, leaving idle. A second opening
    // changes nothing.
    activity.menuOpened();
    EXPECT_EQ(activity.status(), AppStatus::idle());
    activity.menuOpened(); // nothing more to see
    EXPECT_EQ(activity.status(), AppStatus::idle());
}

// The decisions' question: is the status about transcription?
TEST(AppActivityReports, ShowsTranscriptionFollowsTheStatus)
{
    AppActivity activity;
    EXPECT_FALSE(activity.showsTranscription());
    // Finishing with no batch shows transcribing 0 of 1, so it counts as transcription.
    activity.captureChanged(State::finishing, kNow); // "transcribing" 0 of 1 while capture finishes
    EXPECT_TRUE(activity.showsTranscription());
    activity.captureChanged(State::recording, kNow);
    EXPECT_FALSE(activity.showsTranscription());
    // The batch reported after capture, so its transcribing status replaces the recording.
    activity.jobEntered(kTalk); // the batch reports last: its status shows
    EXPECT_TRUE(activity.showsTranscription());
    // A memory wait during a batch still counts as transcription.
    activity.memoryWaitChanged(true);
    EXPECT_TRUE(activity.showsTranscription());
    // Cancelling drops both the batch and its wait. The recording shows again with the time taken
    // at kNow, when it started.
    activity.batchCancelled();
    EXPECT_EQ(activity.status(), AppStatus::recording(kNow, "call"));
    EXPECT_FALSE(activity.showsTranscription());
}

// The count shows at once; the failure that told of the wait stays until the
// menu shows it; the context action then cancels, as for a batch.
TEST(AppActivityReports, TheCountOfSessionsWaitingForTheServiceIsShownAndCancellable)
{
    std::vector<AppStatus> shown;
    AppActivity activity([&](const AppStatus& status) { shown.push_back(status); });
    // A batch whose only job has already ended, so the waiting count below is the only batch-side
    // fact left.
    activity.jobEntered(kCall);
    activity.jobEnded(kCall);
    activity.sessionsWaitingForService(1);
    // The failure shows over the waiting count, and a later count does not dismiss it.
    activity.jobFailed("told");
    EXPECT_EQ(activity.status(), AppStatus::error("told"));
    activity.sessionsWaitingForService(2);
    EXPECT_EQ(activity.status(), AppStatus::error("told")) << "a count does not dismiss the failure";
    // Once the menu has shown the failure, the count of 2 shows.
    activity.menuOpened();
    EXPECT_EQ(activity.status(), AppStatus::waitingForService(2));
    // Waiting sessions count neither as transcription nor as an unfinished batch.
    EXPECT_FALSE(activity.showsTranscription()) << "waiting sessions leave the recording action alone";
    EXPECT_FALSE(activity.batchUnfinished());
    // A count of 0 returns the status to idle, and that idle is pushed to the display too.
    activity.sessionsWaitingForService(0);
    EXPECT_EQ(activity.status(), AppStatus::idle());
    EXPECT_EQ(shown.back(), AppStatus::idle());
    EXPECT_FALSE(activity.showsTranscription());
}

} // namespace activity_tests
