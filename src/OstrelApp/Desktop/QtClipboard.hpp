// The application's clipboard: one QMimeData with text/plain (UTF-8) and
// text/rtf (or text/plain alone) on QGuiApplication's clipboard (on X11, Qt serves the selection
// while the program runs). Main thread.
#pragma once

#include "OstrelApp/Clipboard.hpp"

namespace ostrel {

class QtClipboard final : public Clipboard {
public:
    static constexpr const char* rtfType = "text/rtf";

    void setText(const std::string& plain, const std::string& rtf) override;
    void setPlainText(const std::string& plain) override;
};

} // namespace ostrel
