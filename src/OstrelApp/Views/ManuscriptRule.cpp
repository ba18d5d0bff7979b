/*
 * A fixed-size widget two pixels high whose paint fills its whole rect, rounded by 1 so the ends
 * are half-round, in the accent at the class's opacity.
 */
#include "OstrelApp/Views/ManuscriptRule.hpp"

#include "OstrelApp/Views/DesignColors.hpp"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

ManuscriptRule::ManuscriptRule(int width, QWidget* parent) : QWidget(parent)
{
    setFixedSize(width, 2);
}

void ManuscriptRule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 1, 1);
    painter.fillPath(shape, DesignColors::accent(opacity));
}

} // namespace ostrel
