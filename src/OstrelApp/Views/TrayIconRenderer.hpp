// The tray item's icon frames: the "scroll" template glyph with the status
// dot composited into its top-right corner (6x6 points, 1 point inside the
// right edge, 2 points below the top; the glyph is cut away around it). Sizes
// are in pixels for a 22-point item: 22 at 1x, 44 at 2x. Also the menu's
// bundled symbols, tinted or as template images.
#pragma once

#include "OstrelApp/DotAppearance.hpp"
#include "OstrelApp/MenuItemSpec.hpp"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

namespace ostrel {

class TrayIconRenderer {
public:
    // glyphColor: the template glyph's colour (dark on a light panel, light on
    // a dark one); iconAlpha scales the whole frame (the status-button flash).
    static QImage render(int size, const DotAppearance& dot, double dotOpacity, const QColor& glyphColor,
                         double iconAlpha = 1.0);
    // Both frames, 22 and 44 px, in one icon.
    static QIcon renderIcon(const DotAppearance& dot, double dotOpacity, const QColor& glyphColor,
                            double iconAlpha = 1.0);
    static QColor glyphColor(bool dark) { return dark ? QColor(255, 255, 255) : QColor(0, 0, 0); }
    // Panels do not tint template images here, so the glyph colour is chosen:
    // light on a dark scheme and on GNOME (its top bar is dark in both
    // schemes), dark otherwise.
    static QColor panelGlyphColor(bool darkScheme, const QString& currentDesktop);

    // A bundled symbol's SVG file (OstrelApp.bundle/symbols/NAME.svg); empty when missing.
    static QString symbolPath(const QString& name);
    // A menu symbol at `size` px: tinted (the tint at the icon's alpha), or a
    // template in templateColor. Null for an unknown symbol.
    static QImage symbolImage(const MenuIcon& icon, int size, const QColor& templateColor);
    // 16 and 32 px frames; an empty icon for an unknown symbol.
    static QIcon symbolIcon(const MenuIcon& icon, const QColor& templateColor);
};

} // namespace ostrel
