// The onboarding wizard without widgets: its state, the footer's buttons, the
// step navigation and the status refresh. The pages read and write the state
// fields; views redraw from them. Main thread only.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Onboarding/DownloadEta.hpp"
#include "OstrelApp/Onboarding/OnboardingCallbacks.hpp"
#include "OstrelApp/Onboarding/OnboardingInitialValues.hpp"
#include "OstrelApp/Onboarding/OnboardingStep.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class Executor;
class UserDefaults;

// The agreement box is at its end: it scrolls (content taller than the view
// by more than a point) and the visible bottom is within 24 points of the end.
bool eulaIsAtEnd(double contentHeight, double visibleHeight, double visibleBottom);

// What the footer shows for the current step.
struct OnboardingFooter {
    bool back = false;
    int number = 1;          // raw value + 1
    int total = 7;
    bool finish = false;     // `done`: the finish button in place of the primary one
    std::string_view primaryKey;
    bool primaryEnabled = true;
};

class OnboardingModel {
public:
    static constexpr int totalSteps = 7;
    static constexpr std::string_view eulaBottomID = "eula-bottom";
    static constexpr double doneIconSize = 34;

    using EtaSample = ostrel::EtaSample;

    // `main` runs the answers that come back later; `defaults` holds the consent record.
    OnboardingModel(Executor& main, std::shared_ptr<UserDefaults> defaults, OnboardingCallbacks callbacks,
                    OnboardingPermissions permissions, OnboardingInitialValues initial);
    ~OnboardingModel();
    OnboardingModel(const OnboardingModel&) = delete;
    OnboardingModel& operator=(const OnboardingModel&) = delete;

    const OnboardingCallbacks& callbacks() const { return callbacks_; }
    const OnboardingPermissions& permissions() const { return permissions_; }
    OnboardingStep initialStep() const { return initial_.initialStep; }
    std::optional<EngineKind> modelIntent() const { return initial_.modelIntent; }
    const std::optional<std::string>& initialLibraryChoice() const { return initial_.libraryChoice; }
    bool russianSystem() const { return initial_.russianSystem; }

    // State.
    Observable<OnboardingStep> step;
    Observable<bool> eulaAccepted{false};
    Observable<bool> eulaReachedBottom{false};
    Observable<bool> micGranted{false};
    // The last read of the microphone found no sound server answering (the
    // permissions page says so; never set without a microphone check).
    Observable<bool> soundServerMissing{false};
    Observable<bool> notificationsGranted{false};
    // How this desktop shows banners, as last read; nothing before the first read.
    Observable<std::optional<NotificationReach>> notificationReach;
    Observable<bool> autoLaunch{true};
    Observable<std::optional<std::string>> libraryChoice;
    // The model page's state (ModelPreparation drives it).
    Observable<bool> selectGigaam{false};
    Observable<bool> selectWhisper{false};
    Observable<double> modelProgress{0};
    Observable<std::string> modelStatus;
    Observable<bool> modelBusy{false};
    Observable<bool> modelReady{false};
    Observable<std::optional<std::string>> modelError;
    Observable<std::string> modelEta;
    Observable<std::vector<EtaSample>> etaSamples;
    Observable<double> etaSecs{0};
    // Monotonic: a clock change cannot make the elapsed time or the record jump.
    Observable<std::optional<std::chrono::nanoseconds>> prewarmStartedAt;
    Observable<double> prewarmElapsed{0};

    // Footer.
    bool backVisible() const;
    std::string_view primaryLabelKey() const;
    std::string primaryLabel() const;
    bool primaryEnabled() const;
    OnboardingFooter footer() const;
    // The localised "onboarding.footer.stepCounter" with the step number and the total.
    std::string counterText() const;

    // Does nothing while disabled (Return on a disabled button, a stale click).
    void primaryAction();
    // One step on; stays at `done`.
    void advance();
    // One step back, only while the back button shows; all state stays.
    void goBack();
    // Microphone, consent (never cleared), library (never replaced), the
    // notification service, then the notification permission, which answers later.
    void refreshStatuses();
    // The finish button: registers the login item when `autoLaunch` (a failure
    // is only logged), then `onFinished`.
    void applyAutoLaunchAndFinish();

    // The microphone row's button: a main-thread task that re-reads the
    // authorisation into `micGranted`, then calls `onReactivate`.
    void microphoneAction();
    // The notification row's button: a main-thread task. Denied opens the
    // system settings; not determined asks (a failure counts as refused) and
    // takes the answer; anything else counts as granted. Then `onReactivate`.
    void notificationAction();
    // The library page's button: a folder the callback returns replaces
    // `libraryChoice`; nothing returned changes nothing.
    void chooseLibraryFolder();

    // The agreement box's scroll geometry changed; latches `eulaReachedBottom`.
    void eulaScrollChanged(double contentHeight, double visibleHeight, double visibleBottom);
    // The to-end button.
    void eulaToEnd();
    // The to-end button shows while neither reached nor accepted.
    bool eulaToEndVisible() const;

private:
    void readMicrophone();
    void readNotificationReach();
    // The reach now, then the permission, which answers later.
    void refreshNotifications();
    // A main-thread task that is dropped once the model is gone.
    void onMain(std::function<void(OnboardingModel&)> task);

    Executor& main_;
    std::shared_ptr<UserDefaults> defaults_;
    OnboardingCallbacks callbacks_;
    OnboardingPermissions permissions_;
    OnboardingInitialValues initial_;
    // Answers that arrive after the model is gone find this expired.
    std::shared_ptr<OnboardingModel*> alive_;
    Subscription notificationService_;
};

} // namespace ostrel
