/*
 * Builds a label row with the value text in the fixed-width system font above a horizontal slider
 * over step indices. Each move sends the position to the model and then re-reads the model's
 * position and value text. Those are written back with the slider's signals blocked, so the
 * refresh never re-enters the slot.
 */
#include "OstrelApp/Settings/Views/SliderRow.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace ostrel {

SliderRow::SliderRow(const QString& label, SliderRowModel& model, const QString& help, QWidget* parent)
    : QWidget(parent), model_(model), value_(new QLabel(this)), slider_(new QSlider(Qt::Horizontal, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(label, this));
    top->addStretch(1);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    value_->setFont(digits);
    value_->setForegroundRole(QPalette::PlaceholderText);
    top->addWidget(value_);
    column->addLayout(top);
    column->addWidget(slider_);

    // The range is 0 to positions() inclusive, and both steps are one, so a key press or a page
    // click moves exactly one index.
    slider_->setRange(0, model_.positions());
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setAccessibleName(label);
    if (!help.isEmpty())
        setToolTip(help);
    // refresh() runs after positionChanged(), so a position the model adjusts or clamps is what
    // the slider and value text end up showing.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        model_.positionChanged(position);
        refresh();
    });
    refresh();
}

void SliderRow::refresh()
{
    const QSignalBlocker block(slider_);
    slider_->setValue(model_.position());
    const QString text = QString::fromStdString(model_.valueText());
    value_->setText(text);
    slider_->setAccessibleDescription(text);
}

} // namespace ostrel
