// Before quitting, asks each open editor with unsaved work in turn, with the
// window's own unsaved-changes sheet. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

class TranscriptEditorWindowController;

class EditorQuitGuard {
public:
    using Editors = std::vector<std::weak_ptr<TranscriptEditorWindowController>>;

    // done(true) once every editor is clean, saved or discarded (editors that
    // are gone or clean are skipped); done(false) at the first Cancel or
    // failed save, and at once for a call made while another one runs.
    void guardQuit(Editors editors, std::function<void(bool)> done);
    bool isRunning() const { return running_ != nullptr; }

private:
    struct Run;
    void next(std::shared_ptr<Run> run);
    void finish(std::shared_ptr<Run> run, bool allowed);

    std::shared_ptr<Run> running_;
};

} // namespace ostrel
