// The welcome, permissions, launch-at-login, library and closing pages of the
// onboarding window. Each reads and writes the model's fields and redraws
// from them; what they show is decided in OnboardingPages (no Qt).
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace ostrel {

class OnboardingModel;
class OnboardingView;

struct PermissionNote;

// One permission: status symbol, title with the required suffix, and the
// grant button (disabled while granted), over a note that says why it is not
// granted. `title` is already localised.
class PermissionRow : public QWidget {
public:
    PermissionRow(const QString& title, bool granted, bool required, std::function<void()> action,
                  QWidget* parent = nullptr);
    void setGranted(bool granted);
    // An empty text hides the note; an unusable button stays disabled.
    void setNote(const PermissionNote& note);

    QLabel* symbol() const { return symbol_; }
    QLabel* suffix() const { return suffix_; }
    QPushButton* button() const { return button_; }
    QLabel* note() const { return note_; }

private:
    void redraw();

    bool required_;
    bool granted_ = false;
    bool usable_ = true;
    QLabel* symbol_ = nullptr;
    QLabel* suffix_ = nullptr;
    QPushButton* button_ = nullptr;
    QLabel* note_ = nullptr;
};

QWidget* welcomeStep(OnboardingModel& model);
QWidget* permissionsStep(OnboardingModel& model);
PermissionRow* permissionRow(const QString& title, bool granted, bool required, std::function<void()> action);
QWidget* autoLaunchStep(OnboardingModel& model);
QWidget* libraryStep(OnboardingModel& model);
QWidget* doneStep(OnboardingModel& model);

// Puts the five pages into the view's slots.
void installOnboardingSteps(OnboardingView& view);

} // namespace ostrel
