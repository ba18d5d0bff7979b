/*
 * Owns the one DropHandler, built from the coordinator's surroundings, and the stop source shared
 * by sweeps and end(). Files given before createDropHandler or after end are dropped. Sweeps of
 * earlier runs are queued on the worker and watch the stop source, so end() also stops a sweep's
 * callback.
 */
#include "ProgramImports.hpp"

#include "OstrelApp/Import/DropHandler.hpp"
#include "OstrelApp/Import/ImportNote.hpp"
#include "OstrelApp/Import/Views/ImportAlertBox.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

namespace ostrel {

ProgramImports::ProgramImports(Executor& main, Executor& worker, FileViewer& viewer,
                               std::function<bool(const Path& file)> settled)
    : main_(main), worker_(worker), viewer_(viewer), settled_(std::move(settled))
{
}

ProgramImports::~ProgramImports() = default;

void ProgramImports::createDropHandler(const Surroundings& s)
{
    // The import handler hands its sessions to the transcription flow.
    dropHandler_ = std::make_unique<DropHandler>(DropHandler::Dependencies{
        .main = main_,
        .worker = worker_,
        .settings = s.settings,
        .libraryRoot = s.libraryRoot,
        .cachesRoot = s.cachesRoot,
        .index = s.index,
        .presentDuplicateAlert = ImportAlertBox::askDuplicate,
        .viewer = viewer_,
        .callbacks = DropHandler::reportingTo(s.flow),
        .settled = settled_,
    });
}

void ProgramImports::importFiles(const std::vector<Path>& files)
{
    // Null before createDropHandler and after end(), and then the files are dropped.
    if (dropHandler_)
        dropHandler_->handle(files);
}

double ProgramImports::audioDuration(const Path& source) { return DropHandler::audioDuration(source); }

void ProgramImports::sweepEarlierRuns(const Path& root, std::function<bool(const Path& file)> madeSession,
                                      std::function<void(std::vector<Path> unfinished)> then)
{
    // Everything is captured by value, so the task does not rely on this object while it waits on
    // the worker; the token watches stop_.
    worker_.post([root, madeSession = std::move(madeSession), then = std::move(then), stop = stop_.get_token()] {
        ImportNote::Swept swept;
        try {
            swept = ImportNote::sweep(root, madeSession, stop);
        } catch (...) {
            ostrelLog("library: the sweep of earlier imports under " + root.string()
                      + " failed: " + describeException(std::current_exception()));
        }
        // After end() the callback is skipped, even though the sweep itself may have finished.
        if (!stop.stop_requested() && then)
            then(std::move(swept.unfinished));
    });
}

void ProgramImports::end()
{
    // Requests the stop before dropping the handler, so a sweep still queued or running sees it.
    stop_.request_stop();
    dropHandler_.reset();
}

} // namespace ostrel
