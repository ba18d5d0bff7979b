// The seam between MenuBarController and the desktop's tray: the Qt form
// (OstrelAppViews' QtTrayPresenter) composites the glyph and the dot
// into icon frames and renders the status menu; tests use a recording fake.
#pragma once

#include "OstrelApp/DotAppearance.hpp"
#include "OstrelApp/MenuItemSpec.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class TrayPresenter {
public:
    virtual ~TrayPresenter() = default;
    // Creates the status item with its glyph and (empty) dot.
    virtual void install() = 0;
    virtual void showDot(const DotAppearance& dot) = 0;
    virtual void setTooltip(const std::string& tooltip) = 0;
    virtual void setAccessibilityValue(const std::string& value) = 0;
    // Sets the status item's opacity to `from` at once and fades it back to 1.
    virtual void flashButton(double /*from*/) { }

    // The whole status menu, rebuilt: at an opening, and while the menu is
    // closed whenever what it shows changes (some hosts read a menu without
    // showing it).
    virtual void setMenu(const std::vector<MenuItemSpec>& /*items*/) { }
    // While the menu is open: the first item's new title, and the context
    // item's new title and icon (blink, status change), changed in place.
    virtual void updateHeaderItem(const std::string& /*title*/) { }
    virtual void updateContextItem(const std::string& /*title*/, const std::optional<MenuIcon>& /*icon*/) { }
};

} // namespace ostrel
