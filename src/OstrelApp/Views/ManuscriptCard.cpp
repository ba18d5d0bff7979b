/*
 * Builds and paints the card. The constructor gives it a top-aligned vertical layout inset by
 * padding on every side. around() wraps a single widget in a new card. paintEvent draws the
 * rounded background and its edge beneath whatever the layout holds.
 */
#include "OstrelApp/Views/ManuscriptCard.hpp"

#include "OstrelApp/Views/DesignColors.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

ManuscriptCard::ManuscriptCard(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(padding, padding, padding, padding);
    layout_->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

ManuscriptCard* ManuscriptCard::around(QWidget* content, QWidget* parent)
{
    auto* card = new ManuscriptCard(parent);
    card->contentLayout()->addWidget(content);
    return card;
}

void ManuscriptCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
    // The opaque Base fill goes down first, so the 4 % accent wash tints it rather than letting
    // the parent show through.
    painter.fillPath(shape, palette().color(QPalette::Base));
    painter.fillPath(shape, DesignColors::accent(0.04));

    // The stroke's centre line half a pixel in, so all of it lies inside the shape.
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.06f);
    QPen pen(edge, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The rect and the radius are both reduced by 0.5, so the stroke's curve stays concentric with
    // the filled shape's corners.
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
}

} // namespace ostrel
