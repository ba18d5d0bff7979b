// The seam for the folder chooser with which the settings window and
// onboarding let the user choose the library folder. The Qt form is
// QtLibraryFolderPicker (Desktop); tests use a fake that answers a fixed folder.
#pragma once

#include <filesystem>
#include <optional>

namespace ostrel {

class LibraryFolderPicker {
public:
    virtual ~LibraryFolderPicker() = default;
    // Lets the user choose one folder (never a file; new folders may be made
    // there), starting in `suggestedDirectory` when given. Modal; nothing
    // when cancelled.
    virtual std::optional<std::filesystem::path> pick(const std::optional<std::filesystem::path>& suggestedDirectory)
        = 0;
};

} // namespace ostrel
