// Transcript access as the coordinator reaches it; given at its construction.
#pragma once

#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"

#include <filesystem>
#include <vector>

namespace ostrel {

// Transcript access: copy, open elsewhere, the editor.
class AppTranscripts {
public:
    using Path = std::filesystem::path;
    virtual ~AppTranscripts() = default;
    virtual void copyTranscript(const Path& folder) = 0;
    virtual void openTranscript(const Path& folder) = 0;
    virtual void openTranscriptEditor(const Path& folder) = 0;
    // Reloads the open editor of that folder (links resolved) when it has no unsaved edits.
    virtual void reloadCleanEditor(const Path& editorKey) = 0;
    // The open editors, for the library folder change.
    virtual std::vector<LibraryFolderChange::OpenEditor> openEditors() = 0;
};

} // namespace ostrel
