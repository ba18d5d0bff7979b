/*
 * Paints a tinted SVG pattern behind a window's content. behind() parents it to the window, lowers
 * it under its siblings and filters the window's resize events to match its rect. paintEvent reads
 * the current appearance, picks an opacity, folds it into the WindowText colour and draws a cached
 * image. tinted() rebuilds that image only when the size, pixel ratio, colour or darkness change.
 * The SVG renderer and the pattern path are each loaded once per process, and an accessibility
 * factory reports every instance as invisible.
 */
#include "OstrelApp/Views/DecorativeBackground.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

namespace ostrel {

namespace {

// Screen readers skip it: its accessible interface says it is invisible.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Invisible and not focusable, with empty text for every text kind, so assistive tools
        // neither announce it nor move to it.
        state.invisible = true;
        state.focusable = false;
        return state;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

// Qt asks each installed factory for an interface. Returning null for other objects leaves them to
// the other factories.
QAccessibleInterface* accessibleFactory(const QString&, QObject* object)
{
    if (auto* background = dynamic_cast<DecorativeBackground*>(object))
        return new HiddenAccessible(background);
    return nullptr;
}

QSvgRenderer& pattern()
{
    // A function-local static, so the SVG is parsed on first use and shared by every instance. A
    // missing file leaves it invalid, which tinted checks.
    static QSvgRenderer renderer(DecorativeBackground::patternPath());
    return renderer;
}

} // namespace

DecorativeBackground::DecorativeBackground(QWidget* parent) : QWidget(parent)
{
    // The comma expression runs installFactory once per process, on the first construction,
    // through the static's one-time initialization.
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFactory), true);
    (void)factoryInstalled;
    // Mouse events pass through to whatever lies under it, and the Ignored size policy keeps it
    // out of the window layout's size calculations.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

DecorativeBackground* DecorativeBackground::behind(QWidget& window)
{
    auto* background = new DecorativeBackground(&window);
    // Sized now, and through the event filter on every later resize of the window.
    background->setGeometry(window.rect());
    background->lower();
    window.installEventFilter(background);
    return background;
}

bool DecorativeBackground::eventFilter(QObject* watched, QEvent* event)
{
    // Returns false so the window still handles its own resize.
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

double DecorativeBackground::opacityFor(const Appearance& appearance)
{
    // Zero opacity makes paintEvent return before drawing anything.
    if (appearance.reduceTransparency)
        return 0;
    return appearance.isDark ? 0.05 : 0.07;
}

QString DecorativeBackground::patternPath()
{
    // Computed once and kept even when empty, so the missing-pattern line is logged at most once.
    static const QString path = [] {
        const auto bundle =
            OstrelLocalization::locateBundle(OstrelLocalization::resourceFolders(), AppStrings::bundleName);
        if (bundle) {
            const auto file = *bundle / "patterns" / "PatternAudio.svg";
            if (QFileInfo::exists(QString::fromStdString(file.string())))
                return QString::fromStdString(file.string());
        }
        ostrelLog("app: the background pattern is missing from the bundle");
        return QString();
    }();
    return path;
}

const QImage& DecorativeBackground::tinted(const QSize& pixels, double ratio, const QColor& colour, bool dark)
{
    // A cache hit needs all four keys to match. The ratio is compared with the one set on the
    // cached image at the end of its last full rebuild.
    if (cache_.size() == pixels && cache_.devicePixelRatio() == ratio && cacheColour_ == colour && cacheDark_ == dark)
        return cache_;
    cache_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    cache_.fill(Qt::transparent);
    cacheColour_ = colour;
    cacheDark_ = dark;
    QSvgRenderer& svg = pattern();
    // With no valid pattern or an empty size, the cleared transparent image is returned.
    if (!svg.isValid() || pixels.isEmpty())
        return cache_;

    // Aspect fill, bottom-aligned, centred across; the image bounds clip it.
    const QSizeF source = svg.defaultSize();
    // The larger ratio makes the pattern cover both dimensions. For example, a 400×300 pixel image
    // and a 200×100 pattern give a scale of 3 and a drawn size of 600×300. It is placed at x =
    // -100, y = 0, so 100 pixels are clipped on each side.
    const double scale = std::max(pixels.width() / source.width(), pixels.height() / source.height());
    const QSizeF drawn = source * scale;
    const QRectF target((pixels.width() - drawn.width()) / 2, pixels.height() - drawn.height(), drawn.width(),
                        drawn.height());
    QPainter painter(&cache_);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, target);
    // Template rendering: keep the pattern's coverage, take the colour (and
    // the opacity, which is exact this way; the painter's opacity is not).
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn keeps only the coverage the SVG left and replaces its colour with the tint, so the
    // tint's alpha carries the opacity.
    painter.fillRect(cache_.rect(), colour);
    painter.end();
    // The ratio is set after painting, so the drawing above works in device pixels; drawImage then
    // maps the image back to the widget's logical size.
    cache_.setDevicePixelRatio(ratio);
    return cache_;
}

void DecorativeBackground::paintEvent(QPaintEvent*)
{
    const Appearance& appearance = AppearanceProvider::shared().current();
    const double opacity = opacityFor(appearance);
    if (opacity <= 0)
        return;
    const double ratio = devicePixelRatioF();
    // The image size in device pixels. For example, 300×200 at ratio 2 gives a 600×400 image.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    QColor ink = palette().color(QPalette::WindowText);
    // Opacity multiplies the ink's own alpha, so opaque WindowText in the dark appearance ends at
    // alpha 0.05.
    ink.setAlphaF(float(ink.alphaF() * opacity));
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), tinted(pixels, ratio, ink, appearance.isDark));
}

} // namespace ostrel
