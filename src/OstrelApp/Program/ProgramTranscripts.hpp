// The program's transcript access for the coordinator, over TranscriptAccess.
#pragma once

#include "OstrelApp/Coordinator/AppTranscripts.hpp"

#include <memory>
#include <vector>

namespace ostrel {

class TranscriptAccess;

// Transcript access is made after the coordinator (it reads its library
// root): until then, and after the quit, these do nothing.
class ProgramTranscripts final : public AppTranscripts {
public:
    explicit ProgramTranscripts(const std::unique_ptr<TranscriptAccess>& access) : access_(access) {}

    void copyTranscript(const Path& folder) override;
    void openTranscript(const Path& folder) override;
    void openTranscriptEditor(const Path& folder) override;
    void reloadCleanEditor(const Path& editorKey) override;
    std::vector<LibraryFolderChange::OpenEditor> openEditors() override;

private:
    const std::unique_ptr<TranscriptAccess>& access_;
};

} // namespace ostrel
