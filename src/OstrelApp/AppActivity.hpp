// What the application is doing, with one owner (the coordinator): capture's
// recording state, the one transcription batch of all jobs, the service's
// memory wait, how many sessions wait for the service and the last failure.
// Capture (CaptureWiring), the transcription flow and the resend scheduler
// report facts here; the shown status (AppStatus) is
// derived from them in one place, derive(), and handed to the display (the
// tray's MenuBarController) after each report. Every decision (context
// action, prompt answers, re-transcription, library move, updater) asks this
// model, never the display. Main thread only.
//
// Which side reported last stays a fact: a batch refresh during a recording
// shows the batch (the context action then cancels it), a capture report
// shows capture again. Neither an idle capture nor an empty batch hides the
// other side, so the order in which their reports arrive never decides what
// stays shown.
#pragma once

#include "OstrelApp/AppStatus.hpp"
#include "OstrelCore/Capture/RecordingState.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

class AppActivity {
public:
    using Path = std::filesystem::path;
    using TimePoint = std::chrono::system_clock::time_point;
    // Receives every status after a report that shows one (the same value
    // again too: the display refreshes its time-dependent texts).
    using Display = std::function<void(const AppStatus& status)>;

    // The jobs counted since the batch began; unfinished while done < total.
    struct Batch {
        std::int64_t total = 0;
        std::int64_t done = 0;
        // The session whose title and progress the status shows.
        std::optional<Path> active;
        std::int64_t percent = 0;
        bool unfinished() const { return done < total; }
        bool operator==(const Batch&) const = default;
    };
    enum class Side { capture, batch };
    struct Facts {
        RecordingState capture = RecordingState::idle;
        TimePoint recordingSince{}; // taken at each entry into a recording state
        Batch batch;
        bool waitingForMemory = false;
        // Sessions that wait for the service to be sent again (ResendScheduler's count).
        std::int64_t waitingForService = 0;
        std::optional<std::string> failure; // shown until the next batch report
        Side lastReport = Side::capture;
    };

    // The shown status of these facts.
    static AppStatus derive(const Facts& facts);

    explicit AppActivity(Display display = {});
    AppActivity(const AppActivity&) = delete;
    AppActivity& operator=(const AppActivity&) = delete;

    // --- Capture's reports ---------------------------------------------------
    void captureChanged(RecordingState state, TimePoint now);

    // --- The transcription flow's reports -------------------------------------
    // One job counted into the batch; it becomes the active one when none is.
    void jobEntered(const Path& folder);
    // A job's progress in whole percent: shown progress never goes back for
    // the active job, and another job's progress takes the status over.
    // Nothing outside an unfinished batch.
    void jobProgress(const Path& folder, std::int64_t percent);
    // Shows the batch again (nothing when it has ended).
    void refreshBatch();
    // A job has ended: counted done (never beyond the total), and no longer active.
    void jobEnded(const Path& folder);
    // A job failed (or the wait for the service was given up): the message
    // shows (behind a memory wait) until the next batch report; a batch with
    // every job ended is over.
    void jobFailed(std::string message);
    // Every job has ended: the batch is over, the status goes back to idle.
    void batchEnded();
    // The user cancelled: the batch and the wait are over at once.
    void batchCancelled();
    // A finished recording kept nothing: no job; shows the status again.
    void recordingDiscarded();
    // The service began (true) or ended (false) waiting for memory. A wait
    // counts only during an unfinished batch; true when a new wait begins.
    bool memoryWaitChanged(bool waiting);

    // --- The resend scheduler's report -----------------------------------------
    // How many sessions wait for the service now. Shown on the batch side
    // when nothing else is (after a batch, a memory wait, a failure); it
    // neither hides capture nor dismisses a shown failure.
    void sessionsWaitingForService(std::int64_t count);

    // --- The display's report -------------------------------------------------
    // The status menu opens for real: a failure shown there has been seen.
    void menuOpened();

    // --- What decisions ask -----------------------------------------------------
    AppStatus status() const { return derive(facts_); }
    const Facts& facts() const { return facts_; }
    const Batch& batch() const { return facts_.batch; }
    bool batchUnfinished() const { return facts_.batch.unfinished(); }
    // The status is about a running transcription (transcribing, queued,
    // waiting for memory): the context action cancels the batch (and the
    // sessions that wait) instead of driving capture. Sessions that only
    // wait for the service leave the recording action alone; the menu
    // cancels them with an item of its own.
    bool showsTranscription() const;
    // What shows once the memory wait ends; nothing while no wait is on.
    std::optional<AppStatus> statusBeforeMemoryWait() const;

private:
    // A report of the batch side: it comes to the front and a shown failure
    // gives way, then the status is shown.
    void showBatch();
    void show();

    Display display_;
    Facts facts_;
};

} // namespace ostrel
