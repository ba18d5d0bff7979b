#include "ProgramImports.hpp"

#include "OstrelApp/Import/DropHandler.hpp"
#include "OstrelApp/Import/Views/ImportAlertBox.hpp"

namespace ostrel {

ProgramImports::ProgramImports(Executor& main, Executor& worker, FileViewer& viewer,
                               std::function<void(const Path& file)> settled)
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
    if (dropHandler_)
        dropHandler_->handle(files);
}

double ProgramImports::audioDuration(const Path& source) { return DropHandler::audioDuration(source); }

void ProgramImports::end() { dropHandler_.reset(); }

} // namespace ostrel
