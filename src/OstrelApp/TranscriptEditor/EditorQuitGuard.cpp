/*
 * Walks a list of editor windows one at a time, asking each one with unsaved work to confirm, and
 * reports the overall result once through done. The run in progress is held in running_;
 * confirmation callbacks hold it only weakly and act only while it is still the current run, so an
 * answer arriving after the run has finished does nothing.
 */
#include "OstrelApp/TranscriptEditor/EditorQuitGuard.hpp"

#include "OstrelApp/TranscriptEditor/TranscriptEditorWindowController.hpp"

namespace ostrel {

struct EditorQuitGuard::Run {
    Editors editors;
    std::size_t index = 0;
    std::function<void(bool)> done;
};

void EditorQuitGuard::guardQuit(Editors editors, std::function<void(bool)> done)
{
    // A second request made while a run is active is refused at once and does not disturb the
    // current run.
    if (running_) {
        done(false);
        return;
    }
    running_ = std::make_shared<Run>(Run{std::move(editors), 0, std::move(done)});
    next(running_);
}

// By value: finish() resets running_, which the caller may have passed.
void EditorQuitGuard::next(std::shared_ptr<Run> run)
{
    // Clean editors answer at once; loop over them rather than recursing.
    while (run->index < run->editors.size()) {
        auto editor = run->editors[run->index++].lock();
        // Editors that are gone, clean, or already approved to close are skipped without asking.
        if (!editor || !editor->hasUnsavedWork() || editor->closeApproved())
            continue;
        std::weak_ptr<Run> weakRun = run;
        editor->confirmUnsavedWork([this, weakRun](bool approved) {
            auto current = weakRun.lock();
            if (!current || current != running_)
                return;
            if (!approved)
                finish(current, false);
            else
                next(current);
        });
        return;
    }
    finish(run, true);
}

void EditorQuitGuard::finish(std::shared_ptr<Run> run, bool allowed)
{
    if (run != running_)
        return;
    running_.reset();
    if (run->done)
        run->done(allowed);
}

} // namespace ostrel
