// The Recording tab's widgets over RecordingTabModel.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Settings/RecordingTabModel.hpp"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;

namespace ostrel {

class SliderRow;

class RecordingTab : public QWidget {
public:
    RecordingTab(RecordingTabModel& model, QWidget* parent = nullptr);

    // at() throws std::out_of_range for a slider with no row.
    SliderRow* sliderRow(RecordingTabModel::Slider which) const { return sliders_.at(size_t(which)); }
    QComboBox* microphonePicker() const { return microphone_; }
    QLabel* libraryLabel() const { return library_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Rebuilds the picker from the model; called by the constructor and on each show.
    void fillMicrophones();

    RecordingTabModel& model_;
    QComboBox* microphone_;
    QLabel* library_;
    // One row per slider, in the constructor's order.
    std::vector<SliderRow*> sliders_;
    std::vector<Subscription> subscriptions_;
};

} // namespace ostrel
