// The faint pattern behind a window's content: the bundled monochrome
// "PatternAudio" tinted with WindowText, filling the widget with its aspect
// kept, bottom-aligned and clipped; opacity 0 with Reduce Transparency, else
// 0.05 dark and 0.07 light (read at paint time from the shared provider).
// Clicks pass through, it takes no focus and accessibility reports it
// invisible. The tinted pattern is cached per size, colour and appearance.
#pragma once

#include "OstrelApp/AppearanceProvider.hpp"

#include <QImage>
#include <QWidget>

namespace ostrel {

class DecorativeBackground : public QWidget {
public:
    explicit DecorativeBackground(QWidget* parent = nullptr);
    // A background under every other child of window, kept at its full size.
    static DecorativeBackground* behind(QWidget& window);

    static double opacityFor(const Appearance& appearance);
    // The bundled pattern's file; empty when missing.
    static QString patternPath();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const QImage& tinted(const QSize& pixels, double ratio, const QColor& colour, bool dark);

    QImage cache_;
    QColor cacheColour_;
    bool cacheDark_ = false;
};

} // namespace ostrel
