// The onboarding agreement page: heading with copy and share, the status
// line, the agreement in a scrolling box with its end marker, and the
// to-end button over the box's corner. Reaching the end (or the button)
// enables the footer's Accept through the model.
#pragma once

#include "OstrelApp/Observable.hpp"

#include <QWidget>

#include <string>

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;

namespace ostrel {

class OnboardingModel;

class EULAStepPage : public QWidget {
public:
    EULAStepPage(OnboardingModel& model, QWidget* parent = nullptr);

    QScrollArea* textBox() const { return box_; }
    QPushButton* toEndButton() const { return toEnd_; }
    // The text shown (read when the page is built).
    const std::string& text() const { return text_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateStatus();
    void updateToEnd();
    void placeToEnd();
    void scrollGeometryChanged();
    void scrollToEnd();

    OnboardingModel& model_;
    std::string text_;
    QLabel* statusIcon_ = nullptr;
    QLabel* status_ = nullptr;
    QScrollArea* box_ = nullptr;
    QPushButton* toEnd_ = nullptr;
    QPropertyAnimation* scroll_ = nullptr;
    Subscription acceptedSub_;
    Subscription reachedSub_;
};

} // namespace ostrel
