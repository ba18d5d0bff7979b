// The "design:NAME" targets: one design element alone on a transparent image
// of its own size, at device pixel ratio 1.
#include "Screenshots.hpp"

#include "OstrelApp/Views/DecorativeBackground.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ManuscriptCard.hpp"
#include "OstrelApp/Views/ManuscriptGlassButton.hpp"
#include "OstrelApp/Views/ManuscriptRule.hpp"

#include <QPushButton>

namespace ostrel {

namespace {

// Shared by every design target; the error names only the first extra argument.
void noOptions(const ScreenshotRequest& request)
{
    if (!request.arguments.empty())
        throw AppStateFlags::Error("design targets take no option " + request.arguments.front());
}

QImage renderAlone(QWidget& widget, QSize size)
{
    // Resizing before polishing and rendering lays the widget out at exactly the image's size, and
    // the transparent fill leaves only what it paints.
    widget.resize(size);
    widget.ensurePolished();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // Ratio 1 keeps one device pixel per logical pixel, so the PNG's pixel size equals size on any
    // screen.
    image.setDevicePixelRatio(1);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QImage glass(const ScreenshotRequest& request, bool prominent)
{
    noOptions(request);
    QPushButton button(QStringLiteral("OK"));
    manuscriptGlassButton(button, prominent);
    // The size hint is read after styling, so the image fits the button as manuscriptGlassButton
    // left it.
    return renderAlone(button, button.sizeHint());
}

} // namespace

void registerDesignScreenshots(ScreenshotRegistry& registry)
{
    registry.add("design:accent", "", [](const ScreenshotRequest& request) {
        noOptions(request);
        // The accent is a colour, not a widget, so it is shown as a 16 by 16 swatch.
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(DesignColors::accent());
        return image;
    });
    registry.add("design:rule", "", [](const ScreenshotRequest& request) {
        noOptions(request);
        ManuscriptRule rule(40);
        return renderAlone(rule, rule.size());
    });
    registry.add("design:card", "", [](const ScreenshotRequest& request) {
        noOptions(request);
        ManuscriptCard card;
        // The card here and the background below are rendered at fixed sizes, 200 x 100 and 300 x
        // 200.
        return renderAlone(card, QSize(200, 100));
    });
    registry.add("design:glass-prominent", "", [](const ScreenshotRequest& request) { return glass(request, true); });
    registry.add("design:glass-plain", "", [](const ScreenshotRequest& request) { return glass(request, false); });
    registry.add("design:background", "", [](const ScreenshotRequest& request) {
        noOptions(request);
        DecorativeBackground background;
        return renderAlone(background, QSize(300, 200));
    });
}

} // namespace ostrel
