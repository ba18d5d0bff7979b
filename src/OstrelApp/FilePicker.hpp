// The seam for the import menu item's file chooser. The Qt form (a modal
// QFileDialog for audio and video files, many at once) belongs to the tray's
// renderer; tests use a fake that answers a fixed list.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel {

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Lets the user choose audio or video files (never folders), several at
    // once, with `prompt` on the confirm button and `message` above the list.
    // The chosen files in the picker's order; empty when cancelled.
    virtual std::vector<std::filesystem::path> pickMediaFiles(const std::string& prompt, const std::string& message)
        = 0;
};

} // namespace ostrel
