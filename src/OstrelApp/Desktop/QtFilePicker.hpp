// The import item's file chooser: a modal QFileDialog for existing audio and
// video files, several at once, the prompt on the accept button and the
// message as the dialog's title.
#pragma once

#include "OstrelApp/FilePicker.hpp"

#include <QStringList>

namespace ostrel {

class QtFilePicker final : public FilePicker {
public:
    std::vector<std::filesystem::path> pickMediaFiles(const std::string& prompt, const std::string& message) override;

    // "*.mp3 *.m4a ..." patterns of the audio and video files offered.
    static QStringList mediaPatterns();
};

} // namespace ostrel
