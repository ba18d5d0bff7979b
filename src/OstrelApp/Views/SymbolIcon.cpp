/*
 * Turns a bundled SVG symbol into a one-colour QIcon. path finds the file in the bundle, which is
 * located once per run. make renders the SVG at 16 and 32 px, replaces its colours with the given
 * one, and adds a normal, an active and a disabled pixmap for each size.
 */
#include "OstrelApp/Views/SymbolIcon.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace ostrel {

QString SymbolIcon::path(const QString& name)
{
    // Static, so the bundle is searched only on the first call; a bundle not found then stays
    // missing for the run.
    static const auto bundle =
        OstrelLocalization::locateBundle(OstrelLocalization::resourceFolders(), AppStrings::bundleName);
    if (bundle) {
        const auto file = QString::fromStdString((*bundle / "symbols" / (name.toStdString() + ".svg")).string());
        if (QFileInfo::exists(file))
            return file;
    }
    ostrelLog("app: symbol " + name.toStdString() + " is missing from the bundle");
    return {};
}

namespace {

QPixmap tinted(QSvgRenderer& svg, int side, QColor color)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, side, side));
    // SourceIn keeps the SVG's coverage and takes the colour from the fill: an antialiased edge
    // pixel at 50 % coverage ends as `color` at half its alpha.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

} // namespace

QIcon SymbolIcon::make(const QString& name, const QColor& color)
{
    const QString file = path(name);
    if (file.isEmpty())
        return {};
    QSvgRenderer svg(file);
    QColor disabled = color;
    // For example, an opaque colour gives a disabled alpha of 0.4, and a colour at 0.5 gives 0.2.
    disabled.setAlphaF(color.alphaF() * 0.4f);
    QIcon icon;
    for (const int side : {16, 32}) {
        icon.addPixmap(tinted(svg, side, color), QIcon::Normal);
        icon.addPixmap(tinted(svg, side, color), QIcon::Active);
        icon.addPixmap(tinted(svg, side, disabled), QIcon::Disabled);
    }
    return icon;
}

} // namespace ostrel
