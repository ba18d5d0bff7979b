// The heading font: the serif face, DemiBold, at a text style's size relative
// to the application font (body = its size).
#pragma once

#include <QFont>

class QWidget;

namespace ostrel {

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption };

// largeTitle 2.0, title 1.7, title2 1.3, title3 1.15, headline and body 1.0,
// callout 0.92, subheadline 0.85, footnote and caption 0.77.
double textStyleScale(TextStyle style);

// The heading font of a style, from base (the application font when omitted).
QFont manuscriptHeading(TextStyle style);
QFont manuscriptHeading(TextStyle style, const QFont& base);
// Gives a widget (a label, usually) the heading font.
void manuscriptHeading(QWidget& widget, TextStyle style);

} // namespace ostrel
