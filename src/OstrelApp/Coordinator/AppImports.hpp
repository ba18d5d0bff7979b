// The imports the coordinator hands files to; given at its construction.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

class LibraryIndex;
class SettingsStoring;
class TranscriptionFlow;

// Imports: the drop handler built at start, then handed files.
class AppImports {
public:
    using Path = std::filesystem::path;
    // What the drop handler works with; all of it lives as long as the coordinator.
    struct Surroundings {
        SettingsStoring& settings;
        std::function<Path()> libraryRoot;
        Path cachesRoot;
        std::shared_ptr<LibraryIndex> index;
        TranscriptionFlow& flow;
    };

    virtual ~AppImports() = default;
    virtual void createDropHandler(const Surroundings& surroundings) = 0;
    virtual void importFiles(const std::vector<Path>& files) = 0;
    // A dropped file's length in seconds; 0 when unknown.
    virtual double audioDuration(const Path& source) = 0;
};

} // namespace ostrel
