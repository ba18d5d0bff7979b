// The shared colours as QColor, resolved from AppearanceProvider::shared() at
// the moment of the call: read them while painting and a view follows the
// appearance by itself. Install the program's provider before building windows.
#pragma once

#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/DotAppearance.hpp"

#include <QColor>
#include <QPalette>

class QWidget;

namespace ostrel {

class DesignColors {
public:
    static QColor of(const RGBColor& color, double opacity = 1.0);

    static QColor accent(double opacity = 1.0);
    static QColor success();
    static QColor warning();
    static QColor danger();

    // Fusion's light or dark palette with the accent as Highlight (what the
    // screenshot switch gives every view).
    static QPalette palette(bool dark);

    // Gives a window the accent as its palette's Highlight (Qt has no accent
    // role) and repaints it after each appearance change, for its lifetime.
    static void tint(QWidget& window);
};

} // namespace ostrel
