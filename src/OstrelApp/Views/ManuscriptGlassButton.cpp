/*
 * Restyles an existing button by attaching a named child QObject that filters the button's paint
 * events and draws the button in place of its style. manuscriptGlassButton creates that child, or
 * only switches its variant if one is already found, and then asks for a repaint. The two query
 * functions find the same child by object name and report its variant or its title width. Painting
 * and glassTitleWidth both take the title area from titleRect, so the width reported is the width
 * drawn.
 */
#include "OstrelApp/Views/ManuscriptGlassButton.hpp"

#include "OstrelApp/Views/DesignColors.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ostrel {

namespace {

constexpr double radius = 8;
constexpr double pressedFactor = 0.9;
constexpr double disabledOpacity = 0.4;
const char* const painterName = "manuscriptGlassButton";

QColor darker(const QColor& color)
{
    // Only the colour channels are scaled and alpha is kept, so the translucent plain fill stays
    // translucent while pressed; for example, red 1.0 becomes 0.9.
    return QColor::fromRgbF(color.redF() * pressedFactor, color.greenF() * pressedFactor,
                            color.blueF() * pressedFactor, color.alphaF());
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Where the title is drawn (elided to its width): 8 points in from each
// side, less where the style sized the button tighter around its text, so a
// button at its size hint always shows its whole title.
QRect titleRect(const QAbstractButton& button)
{
    const int slack = button.sizeHint().width() - button.fontMetrics().horizontalAdvance(button.text());
    // For example, a size hint of 100 with a 70 px title gives slack 30, so the margin is 15,
    // clamped to 8. A slack of 6 gives 3, and a negative slack gives 0.
    const int margin = std::clamp(slack / 2, 0, 8);
    return button.rect().adjusted(margin, 0, -margin, 0);
}

// Paints the button in place of its style; a child of the button, so it goes with it.
class GlassPainter : public QObject {
public:
    GlassPainter(QAbstractButton& button, bool prominent) : QObject(&button), prominent(prominent)
    {
        setObjectName(painterName);
        button.installEventFilter(this);
    }

    bool prominent;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        paint(*static_cast<QAbstractButton*>(watched));
        // Returning true consumes the paint event, so the button's own paintEvent never draws over
        // this one; every other event passes through untouched.
        return true;
    }

private:
    void paint(QAbstractButton& button) const
    {
        QPainter painter(&button);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!button.isEnabled())
            painter.setOpacity(disabledOpacity);

        const QColor ink = button.palette().color(QPalette::Active, QPalette::WindowText);
        const bool dark = AppearanceProvider::shared().isDark();
        QColor fill = prominent ? DesignColors::accent() : withAlpha(ink, 0.08);
        if (button.isDown())
            fill = darker(fill);

        const QRectF bounds = QRectF(button.rect());
        QPainterPath shape;
        shape.addRoundedRect(bounds, radius, radius);
        painter.fillPath(shape, fill);
        if (!prominent) {
            painter.setPen(QPen(withAlpha(ink, 0.12), 1.0));
            painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        }
        if (button.hasFocus()) {
            painter.setPen(QPen(DesignColors::accent(), 2.0));
            painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        }

        // The prominent title picks whichever of white and near-black contrasts with the accent
        // fill in the current scheme.
        const QColor title = prominent ? (dark ? QColor(24, 24, 24) : QColor(Qt::white)) : ink;
        QRect content = titleRect(button);
        const QIcon icon = button.icon();
        const QString text = button.text();
        if (!icon.isNull()) {
            const QSize size = button.iconSize();
            const int textWidth = text.isEmpty() ? 0 : button.fontMetrics().horizontalAdvance(text) + 4;
            // The icon and the text, with a 4 px gap between them, are centred as one block. For
            // example, a 16 px icon and a 60 px title (64 with the gap) make an 80 px block, so
            // left is the centre minus 40.
            const int left = content.center().x() - (size.width() + textWidth) / 2;
            const QRect iconRect(QPoint(left, content.center().y() - size.height() / 2 + 1), size);
            icon.paint(&painter, iconRect);
            // The text starts 5 px past the icon's right edge and is drawn left-aligned in the
            // rest of the title area.
            content.setLeft(iconRect.right() + 5);
            if (text.isEmpty())
                return;
            painter.setPen(title);
            painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, text);
            return;
        }
        painter.setPen(title);
        painter.drawText(content, Qt::AlignCenter,
                         button.fontMetrics().elidedText(text, Qt::ElideRight, content.width()));
    }
};

GlassPainter* painterOf(const QAbstractButton& button)
{
    // Only direct children are searched, and dynamic_cast turns any other child that carries the
    // same name into null.
    return dynamic_cast<GlassPainter*>(button.findChild<QObject*>(painterName, Qt::FindDirectChildrenOnly));
}

} // namespace

void manuscriptGlassButton(QAbstractButton& button, bool prominent)
{
    if (auto* existing = painterOf(button))
        existing->prominent = prominent;
    else
        new GlassPainter(button, prominent);
    // update() schedules a repaint, so a switch of variant shows without waiting for another
    // event.
    button.update();
}

std::optional<int> glassTitleWidth(const QAbstractButton& button)
{
    if (!painterOf(button))
        return std::nullopt;
    return titleRect(button).width();
}

bool isProminentGlassButton(const QAbstractButton& button)
{
    const auto* glass = painterOf(button);
    return glass && glass->prominent;
}

} // namespace ostrel
