// The bundled symbols (OstrelApp.bundle/symbols/NAME.svg, named as the
// system symbols they stand for) as icons drawn in one colour, like template
// images: the SVG's own colours are ignored.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace ostrel {

class SymbolIcon {
public:
    // The symbol's file; empty (logged once) when the bundle lacks it.
    static QString path(const QString& name);
    // The symbol at 16 and 32 px in `color`, disabled at 40 %; a null icon
    // when the symbol is missing.
    static QIcon make(const QString& name, const QColor& color);
};

} // namespace ostrel
