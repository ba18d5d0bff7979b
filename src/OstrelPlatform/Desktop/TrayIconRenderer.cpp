/*
 * Draws one tray icon frame. The bundled symbol is rendered into its own layer and recoloured,
 * then the status dot is painted over it. symbolPath looks for the symbol's SVG in the resource
 * bundle, which it locates once, and logs a missing symbol only once per process. All geometry is
 * given for a 22-pixel item and multiplied by size / 22.
 */
#include "OstrelPlatform/Desktop/TrayIconRenderer.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

#include <atomic>

namespace ostrel {

QString TrayIconRenderer::symbolPath(const QString& name)
{
    // The bundle is located on the first call and reused for every later name.
    static const auto bundle =
        OstrelLocalization::locateBundle(OstrelLocalization::resourceFolders(), AppStrings::bundleName);
    if (bundle) {
        const auto file = *bundle / "symbols" / (name.toStdString() + ".svg");
        if (QFileInfo::exists(QString::fromStdString(file.string())))
            return QString::fromStdString(file.string());
    }
    static std::atomic<bool> logged{false};
    // exchange lets only the first caller log, even across threads; later misses stay silent.
    if (!logged.exchange(true))
        ostrelLog("app: symbol " + name.toStdString() + " is missing from the bundle");
    return {};
}

QImage TrayIconRenderer::render(int size, const DotAppearance& dot, double dotOpacity, const QColor& glyphColor)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // At size 44 the scale is 2. The glyph is then 30 pixels square with a 7-pixel margin on each
    // side, and the dot is 12 pixels wide at x 30, y 4.
    const double scale = size / 22.0;

    // The glyph: a 15-point symbol centred in the item, drawn black, then
    // tinted as a template image.
    QImage glyph(size, size, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    // Without the SVG, the glyph layer stays transparent and only the dot is drawn.
    if (const QString path = symbolPath("scroll"); !path.isEmpty()) {
        QSvgRenderer svg(path);
        QPainter painter(&glyph);
        painter.setRenderHint(QPainter::Antialiasing);
        const double side = 15 * scale;
        svg.render(&painter, QRectF((size - side) / 2, (size - side) / 2, side, side));
        // SourceIn keeps the SVG's alpha and replaces its colour, so whatever colour the SVG has,
        // the glyph ends up in glyphColor.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(glyph.rect(), glyphColor);
    }

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(0, 0, glyph);
    // A hidden dot, or a pulse at zero opacity, leaves the glyph unchanged.
    if (dot.visible && dotOpacity > 0) {
        const double side = 6 * scale;
        const QRectF circle(size - 1 * scale - side, 2 * scale, side, side);
        QColor color = QColor::fromRgbF(float(dot.color.red), float(dot.color.green), float(dot.color.blue));
        color.setAlphaF(float(std::min(1.0, dotOpacity)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(circle);
    }
    painter.end();
    return image;
}

} // namespace ostrel
