// The seam between MenuBarController and the desktop's tray: the Qt form
// (OstrelPlatformDesktop's QtTrayPresenter) composites the glyph and the dot
// into icon frames; tests use a recording fake.
#pragma once

#include "OstrelApp/DotAppearance.hpp"

#include <string>

namespace ostrel {

class TrayPresenter {
public:
    virtual ~TrayPresenter() = default;
    // Creates the status item with its glyph and (empty) dot.
    virtual void install() = 0;
    virtual void showDot(const DotAppearance& dot) = 0;
    virtual void setTooltip(const std::string& tooltip) = 0;
    virtual void setAccessibilityValue(const std::string& value) = 0;
};

} // namespace ostrel
