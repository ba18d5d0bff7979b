// The seam that hands files to the desktop: open one in its default
// application, or show a file or folder selected in the file manager (a
// notification's reveal action, the menu, the library hotkey). The Qt form
// is OstrelAppDesktop's FreedesktopFileViewer.
#pragma once

#include <filesystem>

namespace ostrel {

class FileViewer {
public:
    virtual ~FileViewer() = default;
    // The file in its default application; a viewer that cannot launch
    // applications shows it in the file manager instead.
    virtual void open(const std::filesystem::path& file) { reveal(file); }
    virtual void reveal(const std::filesystem::path& path) = 0;
};

} // namespace ostrel
