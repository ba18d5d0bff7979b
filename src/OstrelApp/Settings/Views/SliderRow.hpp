// The labelled seconds slider over a SliderRowModel: the label and the value
// text above a QSlider over step indices. The slider is set with its signals
// blocked, so building or refreshing the row never writes.
#pragma once

#include "OstrelApp/Settings/SliderRowModel.hpp"

#include <QWidget>

class QLabel;
class QSlider;

namespace ostrel {

class SliderRow : public QWidget {
public:
    SliderRow(const QString& label, SliderRowModel& model, const QString& help, QWidget* parent = nullptr);

    QSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }
    void refresh();

private:
    SliderRowModel& model_;
    QLabel* value_;
    QSlider* slider_;
};

} // namespace ostrel
