/*
 * Keeps the facts reported by capture, the transcription flow and the resend scheduler in one
 * Facts value, and turns them into a single AppStatus through derive, which status(), the queries
 * and every display call share. Each report method changes the facts, sets which side spoke last
 * where that matters, and then calls show, which hands status() to the display when one is set.
 * Batch counts grow through jobEntered and jobEnded and go back to zero on batchEnded, on
 * batchCancelled, or on a failure after the last job.
 */
#include "OstrelApp/AppActivity.hpp"

#include "OstrelApp/SessionSummary.hpp"

namespace ostrel {

namespace {

// What capture shows by itself; nothing while it is idle.
std::optional<AppStatus> captureStatus(RecordingState state, AppActivity::TimePoint since)
{
    // The finishing state shows as one transcription of the call, none done out of one, at zero
    // percent.
    switch (state) {
    case RecordingState::idle: return std::nullopt;
    case RecordingState::preRoll: return AppStatus::preRoll();
    case RecordingState::windDown: return AppStatus::windDown();
    case RecordingState::recording:
    case RecordingState::recordingManual: return AppStatus::recording(since, "call");
    case RecordingState::finishing: return AppStatus::transcribing(0, 1, "call", 0);
    }
    return std::nullopt;
}

// What the batch side shows; nothing when it has nothing to say.
std::optional<AppStatus> batchStatus(const AppActivity::Facts& facts)
{
    // Order of precedence: a memory wait hides a failure, a failure hides the batch, and the
    // service count shows only once no batch is unfinished.
    if (facts.waitingForMemory)
        return AppStatus::waitingForMemory();
    if (facts.failure)
        return AppStatus::error(*facts.failure);
    const AppActivity::Batch& batch = facts.batch;
    if (!batch.unfinished()) {
        if (facts.waitingForService > 0)
            return AppStatus::waitingForService(facts.waitingForService);
        return std::nullopt;
    }
    if (batch.active)
        return AppStatus::transcribing(batch.done, batch.total, SessionSummary::shortTitle(*batch.active),
                                       batch.percent);
    return AppStatus::queued(batch.total - batch.done);
}

bool holdsRecording(RecordingState state)
{
    return state == RecordingState::recording || state == RecordingState::recordingManual;
}

} // namespace

AppStatus AppActivity::derive(const Facts& facts)
{
    const std::optional<AppStatus> capture = captureStatus(facts.capture, facts.recordingSince);
    const std::optional<AppStatus> batch = batchStatus(facts);
    // Capture wins when it reported last or the batch side has nothing. So during a recording a
    // batch report brings the batch forward, and an idle capture, which gives no status, never
    // hides the batch.
    if (capture && (facts.lastReport == Side::capture || !batch))
        return *capture;
    return batch.value_or(AppStatus::idle());
}

AppActivity::AppActivity(Display display) : display_(std::move(display)) {}

void AppActivity::show()
{
    if (display_)
        display_(status());
}

void AppActivity::showBatch()
{
    facts_.lastReport = Side::batch;
    // Every batch report dismisses the shown failure; jobFailed is the only report that sets one.
    facts_.failure.reset();
    show();
}

void AppActivity::captureChanged(RecordingState state, TimePoint now)
{
    // The start time shown is taken anew at every entry, the return from
    // wind-down included.
    if (holdsRecording(state))
        facts_.recordingSince = now;
    facts_.capture = state;
    facts_.lastReport = Side::capture;
    // Capture's status replaces a shown failure for good.
    facts_.failure.reset();
    show();
}

void AppActivity::jobEntered(const Path& folder)
{
    Batch& batch = facts_.batch;
    ++batch.total;
    if (!batch.active) {
        batch.active = folder;
        batch.percent = 0;
    }
    showBatch();
}

void AppActivity::jobProgress(const Path& folder, std::int64_t percent)
{
    Batch& batch = facts_.batch;
    if (!batch.unfinished())
        return;
    if (batch.active == folder) {
        // Repeated or lower percentages of the active job are dropped, so its progress never goes
        // back. A different folder takes over with whatever percent it sends.
        if (percent <= batch.percent)
            return;
    } else {
        batch.active = folder;
    }
    batch.percent = percent;
    showBatch();
}

void AppActivity::refreshBatch()
{
    if (facts_.batch.unfinished())
        showBatch();
}

void AppActivity::jobEnded(const Path& folder)
{
    Batch& batch = facts_.batch;
    // Counted only while unfinished, so done never passes total. Nothing is shown here; the new
    // count appears with the next report.
    if (batch.unfinished())
        ++batch.done;
    if (batch.active == folder) {
        batch.active.reset();
        batch.percent = 0;
    }
}

void AppActivity::jobFailed(std::string message)
{
    // A failure after the last job ended clears the counts, so the batch is over. During a batch
    // the counts stay and the failure shows over them.
    if (!facts_.batch.unfinished())
        facts_.batch = {};
    facts_.lastReport = Side::batch;
    facts_.failure = std::move(message);
    show();
}

void AppActivity::batchEnded()
{
    facts_.batch = {};
    showBatch();
}

void AppActivity::batchCancelled()
{
    facts_.batch = {};
    facts_.waitingForMemory = false;
    showBatch();
}

void AppActivity::recordingDiscarded() { show(); }

bool AppActivity::memoryWaitChanged(bool waiting)
{
    if (waiting) {
        if (!facts_.batch.unfinished() || facts_.waitingForMemory)
            return false;
        facts_.waitingForMemory = true;
        facts_.lastReport = Side::batch;
        show();
        return true;
    }
    if (!facts_.waitingForMemory)
        return false;
    // The display is refreshed only if the wait was what showed. When capture was in front, the
    // shown status does not change.
    const AppStatus before = status();
    facts_.waitingForMemory = false;
    if (before.kind == AppStatus::Case::waitingForMemory)
        show();
    return false;
}

void AppActivity::sessionsWaitingForService(std::int64_t count)
{
    if (facts_.waitingForService == count)
        return;
    facts_.waitingForService = count;
    show();
}

void AppActivity::menuOpened()
{
    // A failure hidden behind capture or a memory wait is kept, and a later opening or the next
    // batch report dismisses it.
    if (status().kind != AppStatus::Case::error)
        return;
    facts_.failure.reset();
    show();
}

bool AppActivity::showsTranscription() const
{
    const AppStatus::Case kind = status().kind;
    return kind == AppStatus::Case::transcribing || kind == AppStatus::Case::queued ||
           kind == AppStatus::Case::waitingForMemory;
}

std::optional<AppStatus> AppActivity::statusBeforeMemoryWait() const
{
    if (!facts_.waitingForMemory)
        return std::nullopt;
    Facts without = facts_;
    without.waitingForMemory = false;
    return derive(without);
}

} // namespace ostrel
