/*
 * Forwards transcript requests to the TranscriptAccess through a reference to its owning pointer,
 * so it sees the object once it is made and its absence after a reset. While the pointer is empty,
 * calls do nothing and openEditors returns an empty list.
 */
#include "ProgramTranscripts.hpp"

#include "OstrelApp/TranscriptAccess/TranscriptAccess.hpp"

namespace ostrel {

void ProgramTranscripts::copyTranscript(const Path& folder)
{
    if (access_)
        access_->copyTranscript(folder);
}

void ProgramTranscripts::openTranscript(const Path& folder)
{
    if (access_)
        access_->openTranscript(folder);
}

void ProgramTranscripts::openTranscriptEditor(const Path& folder)
{
    if (access_)
        access_->openTranscriptEditor(folder);
}

void ProgramTranscripts::reloadCleanEditor(const Path& editorKey)
{
    // No access yet, or no editor under that key, means nothing is reloaded.
    if (auto editor = access_ ? access_->editor(editorKey) : nullptr)
        editor->reloadFromDiskIfClean();
}

std::vector<LibraryFolderChange::OpenEditor> ProgramTranscripts::openEditors()
{
    return access_ ? LibraryFolderChange::openEditorsOf(access_->transcriptEditors())
                   : std::vector<LibraryFolderChange::OpenEditor>{};
}

} // namespace ostrel
