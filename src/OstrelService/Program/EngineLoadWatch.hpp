// A load of the engines watched for a fault: a file the checks took that
// still kills the process as it is mapped (damaged on the disk, or cut after
// its check) is written down, so that the next start refuses the same files
// as a damaged installation instead of dying again at every job. Only a
// fault of the loading thread counts: a stop or a kill while it loads (the
// user's, the OOM killer's) says nothing about the files. Used by
// EngineRuntimeLoader around everything that maps the engines.
#pragma once

#include <filesystem>
#include <string>

namespace ostrel {

class EngineLoadWatch {
public:
    // `files`: what identifies the files about to be mapped, `module`'s and
    // its libraries' (EngineLibraries::check's lines). The record is kept in
    // the state folder, one per module. Throws
    // OstrelError::installationDamaged when a load of these same files died
    // of a fault; a record of other files is cleared. A record that cannot
    // be kept, or that another process holds while it loads, leaves this
    // load unwatched.
    EngineLoadWatch(const std::filesystem::path& module, std::string files);
    // The load ended in this process, well or not: the record goes.
    ~EngineLoadWatch();
    EngineLoadWatch(const EngineLoadWatch&) = delete;
    EngineLoadWatch& operator=(const EngineLoadWatch&) = delete;

private:
    std::filesystem::path record_;
    std::string files_;
    int fd_ = -1;
};

} // namespace ostrel
