/*
 * Turns the shared RGB colours into QColor, reading the current appearance at each call. It also
 * builds a Fusion-based light or dark palette and keeps a window's Highlight in step with
 * appearance changes. tint stores its appearance subscription in a child QObject of the window, so
 * the window owns it.
 */
#include "OstrelApp/Views/DesignColors.hpp"

#include "OstrelApp/Zezuvadoda.hpp"

#include <QObject>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <memory>

namespace ostrel {

namespace {

const Appearance& current()
{
    return AppearanceProvider::shared().current();
}

// Keeps a subscription for as long as the QObject it is a child of.
class SubscriptionHolder : public QObject {
public:
    // Qt deletes children with their parent, and this member goes with the holder.
    SubscriptionHolder(QObject* parent, Subscription subscription) : QObject(parent), subscription_(std::move(subscription)) {}

private:
    Subscription subscription_;
};

void setHighlight(QWidget& window, const Appearance& appearance)
{
    QPalette palette = window.palette();
    palette.setColor(QPalette::Highlight, DesignColors::of(Zezuvadoda::accent(appearance)));
    window.setPalette(palette);
}

} // namespace

QColor DesignColors::of(const RGBColor& color, double opacity)
{
    // The components are passed as fractions from 0 to 1, and the opacity becomes the alpha.
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(opacity));
}

QColor DesignColors::accent(double opacity)
{
    return of(Zezuvadoda::accent(current()), opacity);
}

QColor DesignColors::success()
{
    return of(Zezuvadoda::success(current()));
}

QColor DesignColors::warning()
{
    return of(Zezuvadoda::warning(current()));
}

QColor DesignColors::danger()
{
    return of(Zezuvadoda::danger(current()));
}

QPalette DesignColors::palette(bool dark)
{
    // The style object exists only to read its standard palette and is freed on return. When
    // Fusion cannot be created, a default QPalette is the base.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    QPalette palette = fusion ? fusion->standardPalette() : QPalette();
    // Only the dark case overrides the base colours. The light case keeps the standard palette
    // except for the two highlight roles below.
    if (dark) {
        const QColor window(45, 45, 45), base(30, 30, 30), text(235, 235, 235), disabled(127, 127, 127);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::AlternateBase, window);
        palette.setColor(QPalette::ToolTipBase, base);
        palette.setColor(QPalette::ToolTipText, text);
        palette.setColor(QPalette::PlaceholderText, disabled);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Button, window);
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::BrightText, Qt::red);
        palette.setColor(QPalette::Light, QColor(70, 70, 70));
        palette.setColor(QPalette::Midlight, QColor(60, 60, 60));
        palette.setColor(QPalette::Mid, QColor(40, 40, 40));
        palette.setColor(QPalette::Dark, QColor(20, 20, 20));
        palette.setColor(QPalette::Shadow, Qt::black);
        palette.setColor(QPalette::Link, QColor(120, 170, 255));
        // The disabled text roles share one grey, the same as the placeholder text.
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(QPalette::Disabled, role, disabled);
    }
    // Built from a default Appearance with only isDark set, not from the provider's current one,
    // so the result depends only on the argument.
    palette.setColor(QPalette::Highlight, of(Zezuvadoda::accent(Appearance{.isDark = dark})));
    // Highlighted text is near-black in dark and white in light.
    palette.setColor(QPalette::HighlightedText, dark ? QColor(20, 20, 20) : QColor(Qt::white));
    return palette;
}

void DesignColors::tint(QWidget& window)
{
    // Applied once now, then again on each appearance change.
    setHighlight(window, current());
    QWidget* target = &window;
    // The observer captures the window by raw pointer. Its Subscription lives in a holder that is
    // the window's child, so the holder and the Subscription are destroyed with the window.
    new SubscriptionHolder(&window, AppearanceProvider::shared().observe([target](const Appearance& appearance) {
        setHighlight(*target, appearance);
        // update repaints the window, so views that read Highlight while painting show the new
        // accent.
        target->update();
    }));
}

} // namespace ostrel
