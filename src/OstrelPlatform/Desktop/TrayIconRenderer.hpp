// The tray item's icon frames: the "scroll" template glyph with the status
// dot composited into its top-right corner (6x6 points, 1 point inside the
// right edge, 2 points below the top). Sizes are in pixels for a 22-point
// item: 22 at 1x, 44 at 2x.
#pragma once

#include "OstrelApp/DotAppearance.hpp"

#include <QColor>
#include <QImage>
#include <QString>

namespace ostrel {

class TrayIconRenderer {
public:
    // glyphColor: the template glyph's colour (dark on a light panel, light on a dark one).
    static QImage render(int size, const DotAppearance& dot, double dotOpacity, const QColor& glyphColor);
    static QColor glyphColor(bool dark) { return dark ? QColor(255, 255, 255) : QColor(0, 0, 0); }

    // A bundled symbol's SVG file (OstrelApp.bundle/symbols/NAME.svg); empty when missing.
    static QString symbolPath(const QString& name);
};

} // namespace ostrel
