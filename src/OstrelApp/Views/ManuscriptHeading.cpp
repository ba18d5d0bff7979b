/*
 * Maps each TextStyle to a size factor and builds a DemiBold serif font from a base font scaled by
 * that factor. The widget overload applies the version built from the application font.
 */
#include "OstrelApp/Views/ManuscriptHeading.hpp"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace ostrel {

double textStyleScale(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return 2.0;
    case TextStyle::title:
        return 1.7;
    case TextStyle::title2:
        return 1.3;
    case TextStyle::title3:
        return 1.15;
    case TextStyle::headline:
    case TextStyle::body:
        return 1.0;
    case TextStyle::callout:
        return 0.92;
    case TextStyle::subheadline:
        return 0.85;
    case TextStyle::footnote:
    case TextStyle::caption:
        return 0.77;
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it then
    // gets body size.
    return 1.0;
}

QFont manuscriptHeading(TextStyle style)
{
    return manuscriptHeading(style, QApplication::font());
}

QFont manuscriptHeading(TextStyle style, const QFont& base)
{
    QFont font = base;
    // A generic family: fontconfig picks the desktop's serif face.
    font.setFamilies({QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
    font.setWeight(QFont::DemiBold);
    const double scale = textStyleScale(style);
    // A base set in points is scaled in points. Otherwise a pixel-sized base is scaled and
    // rounded, never below 1: for example, 13 px at title gives 22.1 + 0.5, which becomes 22. If
    // neither size is positive, the base size is kept.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * scale);
    else if (base.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(base.pixelSize() * scale + 0.5)));
    return font;
}

void manuscriptHeading(QWidget& widget, TextStyle style)
{
    widget.setFont(manuscriptHeading(style));
}

} // namespace ostrel
