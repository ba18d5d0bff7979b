// The program's imports for the coordinator: it owns the one DropHandler.
#pragma once

#include "OstrelApp/Coordinator/AppImports.hpp"

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace ostrel {

class DropHandler;
class Executor;
class FileViewer;

class ProgramImports final : public AppImports {
public:
    // `worker` hashes and copies, never the GUI thread; `settled` hears there
    // of each file that needs nothing more (DropHandler::Dependencies).
    ProgramImports(Executor& main, Executor& worker, FileViewer& viewer,
                   std::function<bool(const Path& file)> settled = {});
    ~ProgramImports() override;

    void createDropHandler(const Surroundings& surroundings) override;
    void importFiles(const std::vector<Path>& files) override;
    double audioDuration(const Path& source) override;
    // Ahead of every import of this run, on the worker (which runs its steps
    // in order): what imports of earlier runs left under `root`
    // (ImportNote::sweep, their sessions' files to `madeSession`), then
    // `then` with the files of the imports that never became sessions.
    void sweepEarlierRuns(const Path& root, std::function<bool(const Path& file)> madeSession,
                          std::function<void(std::vector<Path> unfinished)> then);
    // Ends the drop handler: a hash or copy in progress is cancelled, and so is a sweep.
    void end();

private:
    Executor& main_;
    Executor& worker_;
    FileViewer& viewer_;
    std::function<bool(const Path& file)> settled_;
    std::unique_ptr<DropHandler> dropHandler_;
    std::stop_source stop_;
};

} // namespace ostrel
