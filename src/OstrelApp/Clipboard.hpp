// The seam to the desktop's clipboard. A copy offers one text in two
// flavours at once, or plain text alone; the Qt form is OstrelAppDesktop's QtClipboard.
#pragma once

#include <string>

namespace ostrel {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's content with `plain` (UTF-8) as text/plain and
    // `rtf` as text/rtf, both in one offer.
    virtual void setText(const std::string& plain, const std::string& rtf) = 0;
    // Replaces the clipboard's content with `plain` alone, as text/plain (a
    // command line to paste into a terminal).
    virtual void setPlainText(const std::string& plain) { setText(plain, {}); }
};

} // namespace ostrel
