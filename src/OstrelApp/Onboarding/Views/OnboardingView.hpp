// The onboarding window's content, 600 x 440: the page of the model's step in
// a stack over the decorative background, a divider and the footer (back,
// step counter, primary or finish). Return presses the primary button while
// it is enabled. Statuses refresh on show and whenever the application
// becomes active. The welcome and agreement pages are built here; the other
// steps' pages are placeholders their own views replace (setPage).
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Onboarding/OnboardingStep.hpp"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace ostrel {

class OnboardingModel;
class EULAStepPage;

// Sets `w`'s font to `factor` times the application's (the steps' smaller notes).
void scaleFont(QWidget& w, double factor);

class OnboardingView : public QWidget {
public:
    static constexpr QSize contentSize{600, 440};

    explicit OnboardingView(OnboardingModel& model, QWidget* parent = nullptr);

    // Puts `page` in the step's slot (the later steps' own pages).
    void setPage(OnboardingStep step, QWidget* page);

    OnboardingModel& model() const { return model_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* primaryButton() const { return primary_; }
    QLabel* counter() const { return counter_; }
    EULAStepPage* eulaPage() const { return eula_; }
    QWidget* currentPage() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateFooter();
    void pressPrimary();

    OnboardingModel& model_;
    QStackedWidget* pages_ = nullptr;
    EULAStepPage* eula_ = nullptr;
    QPushButton* back_ = nullptr;
    QLabel* counter_ = nullptr;
    QPushButton* primary_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace ostrel
