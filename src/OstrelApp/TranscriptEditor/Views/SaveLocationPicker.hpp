// Where Save As asks for a destination. The file dialog form is
// window-modal and asynchronous; tests use a fake that answers at once or later.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace ostrel {

class SaveLocationPicker {
public:
    using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
    virtual ~SaveLocationPicker() = default;
    // Returns at once; `chosen` runs on the main thread with the file, or
    // nothing when cancelled. Never after `window` is gone. The dialog
    // starts in `folder` (never the program's working directory).
    virtual void pickSaveLocation(QWidget* window, const std::filesystem::path& folder,
                                  const std::string& suggestedName, Chosen chosen) = 0;

    // A window-modal QFileDialog in save mode with the suggested name.
    static SaveLocationPicker& fileDialog();
};

} // namespace ostrel
