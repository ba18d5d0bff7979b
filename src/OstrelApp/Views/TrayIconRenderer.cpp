/*
 * Draws the tray icon's frames and the menu's symbol icons from the bundle's SVG symbols. Each
 * symbol name is parsed once into a cache kept for the whole run, which render and symbolImage
 * share. render works on a 22-point grid scaled to the requested size: it tints the scroll glyph,
 * clears the corner reserved for the status dot, then draws the dot over it. renderIcon and
 * symbolIcon gather those images at two sizes into one QIcon.
 */
#include "OstrelApp/Views/TrayIconRenderer.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <atomic>

namespace ostrel {

namespace {

// Parsed symbols, kept for the run: the menu and the icon redraw them often.
QSvgRenderer* symbolRenderer(const QString& name)
{
    // Never freed: the renderers may be asked for until the very end.
    static auto* cache = new QHash<QString, QSvgRenderer*>;
    // A name cached as null (missing or invalid file) also returns null here, so the file lookup
    // for that name runs only at its first use.
    if (const auto found = cache->constFind(name); found != cache->constEnd())
        return found.value();
    QSvgRenderer* renderer = nullptr;
    if (const QString path = TrayIconRenderer::symbolPath(name); !path.isEmpty()) {
        renderer = new QSvgRenderer(path);
        // A malformed file is dropped, so callers see null instead of a renderer that draws
        // nothing.
        if (!renderer->isValid()) {
            delete renderer;
            renderer = nullptr;
        }
    }
    cache->insert(name, renderer);
    return renderer;
}

QColor colorOf(const RGBColor& rgb, double alpha)
{
    QColor color = QColor::fromRgbF(float(rgb.red), float(rgb.green), float(rgb.blue));
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

} // namespace

QString TrayIconRenderer::symbolPath(const QString& name)
{
    static const auto bundle =
        OstrelLocalization::locateBundle(OstrelLocalization::resourceFolders(), AppStrings::bundleName);
    // A name with a slash is refused: only a plain file name inside the symbols folder is looked
    // for.
    if (bundle && !name.contains('/')) {
        const auto file = *bundle / "symbols" / (name.toStdString() + ".svg");
        if (QFileInfo::exists(QString::fromStdString(file.string())))
            return QString::fromStdString(file.string());
    }
    // The flag is shared by all names, so only the first missing symbol of the run is logged;
    // exchange sets it and reads it in one step.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        ostrelLog("app: symbol " + name.toStdString() + " is missing from the bundle");
    return {};
}

QColor TrayIconRenderer::panelGlyphColor(bool darkScheme, const QString& currentDesktop)
{
    // The desktop value is a colon-separated list: "ubuntu:GNOME" matches, and GNOME is given the
    // same glyph colour as a dark scheme.
    const bool gnome = currentDesktop.split(':').contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
    return glyphColor(darkScheme || gnome);
}

QImage TrayIconRenderer::render(int size, const DotAppearance& dot, double dotOpacity, const QColor& glyphColor,
                                double iconAlpha)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Coordinates are points of a 22-point item: size 44 gives scale 2, so the 15-point glyph is
    // drawn 30 px wide.
    const double scale = size / 22.0;

    // The glyph: a 15-point symbol centred in the item, drawn black, then
    // tinted as a template image, with the dot's corner cut away.
    QImage glyph(size, size, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    if (QSvgRenderer* svg = symbolRenderer(QStringLiteral("scroll"))) {
        QPainter painter(&glyph);
        painter.setRenderHint(QPainter::Antialiasing);
        const double side = 15 * scale;
        // At size 22 the 15-point side starts at 3.5, leaving equal room on both sides.
        svg->render(&painter, QRectF((size - side) / 2, (size - side) / 2, side, side));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(glyph.rect(), glyphColor);
        // The dot's square (15,2)-(21,8) and a 1-point margin stay clear.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // This clears (14,1)–(22,9) in points, the dot's square with a 1-point margin; at 44 px
        // that is a 16×16 square at (28,2).
        painter.fillRect(QRectF(14 * scale, 1 * scale, 8 * scale, 8 * scale), Qt::transparent);
    }

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Glyph and dot both go through this painter, so the flash alpha fades the whole icon.
    painter.setOpacity(std::clamp(iconAlpha, 0.0, 1.0));
    painter.drawImage(0, 0, glyph);
    // An opacity of 0 or below draws no dot, and one above 1 is capped at 1.
    if (dot.visible && dotOpacity > 0) {
        const double side = 6 * scale;
        // At size 22 this is the 6×6 square at (15,2), ending 1 point before the right edge.
        const QRectF circle(size - 1 * scale - side, 2 * scale, side, side);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colorOf(dot.color, std::min(1.0, dotOpacity)));
        painter.drawEllipse(circle);
    }
    painter.end();
    return image;
}

QIcon TrayIconRenderer::renderIcon(const DotAppearance& dot, double dotOpacity, const QColor& glyphColor,
                                   double iconAlpha)
{
    QIcon icon;
    // The two sizes let the QIcon hand the host whichever pixmap is nearer to the size it asks
    // for.
    for (const int size : {22, 44})
        icon.addPixmap(QPixmap::fromImage(render(size, dot, dotOpacity, glyphColor, iconAlpha)));
    return icon;
}

QImage TrayIconRenderer::symbolImage(const MenuIcon& icon, int size, const QColor& templateColor)
{
    QSvgRenderer* svg = symbolRenderer(QString::fromStdString(icon.symbol));
    if (!svg)
        return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg->render(&painter, QRectF(0, 0, size, size));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // A tinted icon keeps its own colour at icon.alpha; an untinted one takes the template colour,
    // as the tray glyph does.
    painter.fillRect(image.rect(), icon.tint ? colorOf(*icon.tint, icon.alpha) : templateColor);
    painter.end();
    return image;
}

QIcon TrayIconRenderer::symbolIcon(const MenuIcon& icon, const QColor& templateColor)
{
    QIcon result;
    for (const int size : {16, 32}) {
        const QImage image = symbolImage(icon, size, templateColor);
        // A missing symbol already fails at 16 px, so the result is a null icon, never one that
        // holds only some of its sizes.
        if (image.isNull())
            return {};
        result.addPixmap(QPixmap::fromImage(image));
    }
    return result;
}

} // namespace ostrel
