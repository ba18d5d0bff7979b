// The seam that shows a file or folder selected in the desktop's file
// manager (a notification's reveal action, the menu, the library hotkey).
// The Qt form is OstrelPlatformDesktop's FreedesktopFileViewer.
#pragma once

#include <filesystem>

namespace ostrel {

class FileViewer {
public:
    virtual ~FileViewer() = default;
    virtual void reveal(const std::filesystem::path& path) = 0;
};

} // namespace ostrel
