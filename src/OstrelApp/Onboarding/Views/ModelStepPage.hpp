// The onboarding's model page: the two pack cards and the ready, busy or idle
// block, redrawn from the model's fields; ModelPreparation decides everything
// (no Qt). Each showing of the page calls its automatic start.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ostrel {

class ModelPreparation;
class OnboardingView;

class ModelStepPage : public QWidget {
public:
    static constexpr int barWidth = 280;

    explicit ModelStepPage(ModelPreparation& preparation, QWidget* parent = nullptr);

    QCheckBox* checkbox(EngineKind engine) const;
    QWidget* installedLabel(EngineKind engine) const;
    QProgressBar* spinner() const { return spinner_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* statusLine() const { return status_; }
    QLabel* elapsedLine() const { return elapsed_; }
    QLabel* errorLine() const { return error_; }
    QLabel* selectHint() const { return hint_; }
    QLabel* skipNote() const { return skip_; }
    QPushButton* actionButton() const { return action_; }
    QPushButton* readyButton() const { return readyButton_; }
    QWidget* readyBlock() const { return ready_; }
    QWidget* busyBlock() const { return busy_; }
    QWidget* idleBlock() const { return idle_; }

    // Puts a new page over `preparation` into the view's model slot.
    static void install(OnboardingView& view, ModelPreparation& preparation);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Card {
        QCheckBox* box = nullptr;
        QWidget* installed = nullptr;
    };
    QWidget* makeCard(EngineKind engine);
    void redraw();

    ModelPreparation& preparation_;
    Card gigaam_;
    Card whisper_;
    QWidget* ready_ = nullptr;
    QPushButton* readyButton_ = nullptr;
    QWidget* busy_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QWidget* idle_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* action_ = nullptr;
    QLabel* skip_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace ostrel
