/*
 * A QLabel that keeps the full text separately and shows a middle-elided copy fitted to its
 * contents width. setFullText and every resize re-elide. sizeHint asks for the full width, while
 * minimumSizeHint asks only for "W…W" plus margins.
 */
#include "OstrelApp/Views/ElidedLabel.hpp"

#include <QResizeEvent>

namespace ostrel {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    full_ = text;
    // The tooltip and the accessible name keep the whole text when the shown one is cut.
    setToolTip(text);
    setAccessibleName(text);
    // The size hint follows the full text, so the layout is told it changed.
    updateGeometry();
    elide();
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right(), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("W…W")) + m.left() + m.right(), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width());
    // Calls QLabel::setText directly, and only when the elided text differs.
    if (shown != text())
        QLabel::setText(shown);
}

} // namespace ostrel
