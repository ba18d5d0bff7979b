/*
 * Runs the wizard's logic behind the pages: the step moves forward through primaryAction and
 * advance and back through goBack, which never goes before the step it opened at. Permission and
 * consent state is read through the injected callbacks into observable fields that the pages
 * redraw from. Answers that arrive later, or button work posted to the main executor, go through a
 * weak pointer to alive_, so they are dropped once the model is destroyed. The footer values are
 * derived from the current step together with the consent, scroll and microphone fields.
 */
#include "OstrelApp/Onboarding/OnboardingModel.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/SystemLog.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"

#include <exception>

namespace ostrel {

namespace {

// A move past either end keeps the step: done (6) + 1 asks fromRawValue(7), which is null, so it
// stays done; welcome - 1 stays welcome.
OnboardingStep offset(OnboardingStep step, int by)
{
    const auto next = OnboardingSteps::fromRawValue(OnboardingSteps::rawValue(step) + by);
    return next ? *next : step;
}

} // namespace

bool eulaIsAtEnd(double contentHeight, double visibleHeight, double visibleBottom)
{
    // Example: content 500, visible 300, bottom 480 gives 500 > 301 and 480 >= 476, so true. A box
    // that does not scroll never passes this check, which leaves eulaToEnd as the way to unlock
    // the button.
    return contentHeight > visibleHeight + 1 && visibleBottom >= contentHeight - 24;
}

OnboardingModel::OnboardingModel(Executor& main, std::shared_ptr<UserDefaults> defaults, OnboardingCallbacks callbacks,
                                 OnboardingPermissions permissions, OnboardingInitialValues initial)
    : step(initial.initialStep),
      main_(main),
      defaults_(std::move(defaults)),
      callbacks_(std::move(callbacks)),
      permissions_(std::move(permissions)),
      initial_(std::move(initial)),
      alive_(std::make_shared<OnboardingModel*>(this))
{
    // A null defaults counts as no consent.
    eulaAccepted = defaults_ && EULAAcceptance::isAccepted(*defaults_);
    selectGigaam = initial_.selectGigaam;
    selectWhisper = initial_.selectWhisper;
    // A server that starts (or ends) while the wizard is open changes the row at once.
    if (permissions_.watchNotificationService)
        notificationService_ = permissions_.watchNotificationService([this] { refreshNotifications(); });
}

OnboardingModel::~OnboardingModel() = default;

bool OnboardingModel::backVisible() const
{
    // Back shows only past the opening step: opened at eula (1), it is hidden on eula and shown on
    // permissions (2).
    return OnboardingSteps::rawValue(initial_.initialStep) < OnboardingSteps::rawValue(step.get());
}

std::string_view OnboardingModel::primaryLabelKey() const
{
    switch (step.get()) {
    case OnboardingStep::eula:
        return eulaAccepted.get() ? "onboarding.footer.continue" : "onboarding.eula.accept";
    case OnboardingStep::done:
        return "onboarding.footer.finish";
    default:
        return "onboarding.footer.continue";
    }
}

std::string OnboardingModel::primaryLabel() const { return AppStrings::shared().text(primaryLabelKey()); }

bool OnboardingModel::primaryEnabled() const
{
    switch (step.get()) {
    case OnboardingStep::eula:
        // Either earlier consent or having scrolled to the end unlocks accepting.
        return eulaAccepted.get() || eulaReachedBottom.get();
    case OnboardingStep::permissions:
        return micGranted.get();
    default:
        return true;
    }
}

OnboardingFooter OnboardingModel::footer() const
{
    OnboardingFooter f;
    f.back = backVisible();
    // The number is 1-based, so eula (raw 1) shows as step 2 of 7.
    f.number = OnboardingSteps::rawValue(step.get()) + 1;
    f.total = totalSteps;
    f.finish = step.get() == OnboardingStep::done;
    f.primaryKey = primaryLabelKey();
    f.primaryEnabled = primaryEnabled();
    return f;
}

std::string OnboardingModel::counterText() const
{
    return AppStrings::shared().format("onboarding.footer.stepCounter",
                                       {std::int64_t{OnboardingSteps::rawValue(step.get()) + 1},
                                        std::int64_t{totalSteps}});
}

void OnboardingModel::primaryAction()
{
    // The guard is repeated here because keyboard input or a stale click can reach this method
    // while the button is disabled.
    if (!primaryEnabled())
        return;
    if (step.get() == OnboardingStep::done) {
        applyAutoLaunchAndFinish();
        return;
    }
    // Consent is recorded through the callback only the first time; once it is accepted, the
    // button just continues.
    if (step.get() == OnboardingStep::eula && !eulaAccepted.get()) {
        if (callbacks_.onAcceptEULA)
            callbacks_.onAcceptEULA();
        eulaAccepted = true;
    }
    advance();
}

void OnboardingModel::advance() { step = offset(step.get(), 1); }

void OnboardingModel::goBack()
{
    if (backVisible())
        step = offset(step.get(), -1);
}

void OnboardingModel::readMicrophone()
{
    // Authorised exactly while the sound server answers.
    const bool checked = bool(permissions_.microphoneAuthorized);
    micGranted = checked && permissions_.microphoneAuthorized();
    soundServerMissing = checked && !micGranted.get();
}

void OnboardingModel::refreshStatuses()
{
    readMicrophone();
    // This only ever sets consent, never clears it.
    if (defaults_ && EULAAcceptance::isAccepted(*defaults_))
        eulaAccepted = true;
    // A folder already chosen on the library page is kept; the initial value only fills an empty
    // choice.
    if (!libraryChoice.get())
        libraryChoice = initial_.libraryChoice;
    refreshNotifications();
}

void OnboardingModel::readNotificationReach()
{
    if (permissions_.notificationReach)
        notificationReach = permissions_.notificationReach();
}

void OnboardingModel::refreshNotifications()
{
    readNotificationReach();
    if (!permissions_.refreshNotifications)
        return;
    // The permission answer may come on another thread, so it is posted to the main executor, and
    // the weak pointer drops it if the model is gone by then.
    std::weak_ptr<OnboardingModel*> weak = alive_;
    Executor* main = &main_;
    permissions_.refreshNotifications([weak, main](bool granted) {
        main->post([weak, granted] {
            if (const auto self = weak.lock())
                (*self)->notificationsGranted = granted;
        });
    });
}

void OnboardingModel::applyAutoLaunchAndFinish()
{
    if (autoLaunch.get() && permissions_.registerLoginItem) {
        // Only std::exception failures are caught and logged; onFinished still runs afterwards.
        try {
            permissions_.registerLoginItem();
        } catch (const std::exception& e) {
            SystemLog::write(std::string("Auto-launch registration failed: ") + e.what());
        }
    }
    if (callbacks_.onFinished)
        callbacks_.onFinished();
}

void OnboardingModel::onMain(std::function<void(OnboardingModel&)> task)
{
    std::weak_ptr<OnboardingModel*> weak = alive_;
    // The task runs later, on the main executor, and only if the model still exists.
    main_.post([weak, task = std::move(task)] {
        if (const auto self = weak.lock())
            task(**self);
    });
}

void OnboardingModel::microphoneAction()
{
    onMain([](OnboardingModel& m) {
        // No prompt exists here: the status is always decided, so re-read it.
        m.readMicrophone();
        if (m.callbacks_.onReactivate)
            m.callbacks_.onReactivate();
    });
}

void OnboardingModel::notificationAction()
{
    onMain([](OnboardingModel& m) {
        const auto& p = m.permissions_;
        // A missing status callback is treated as denied, which leads to opening the settings.
        const auto status = p.notificationStatus ? p.notificationStatus() : NotificationAuthorization::denied;
        switch (status) {
        case NotificationAuthorization::denied:
            if (p.openNotificationSettings)
                p.openNotificationSettings();
            break;
        case NotificationAuthorization::notDetermined: {
            bool granted = false;
            try {
                // A missing request callback or a thrown exception both count as refused.
                granted = p.requestNotifications && p.requestNotifications();
            } catch (const std::exception&) {
                granted = false;
            }
            m.notificationsGranted = granted;
            break;
        }
        case NotificationAuthorization::authorized:
            m.notificationsGranted = true;
            break;
        }
        m.readNotificationReach();
        if (m.callbacks_.onReactivate)
            m.callbacks_.onReactivate();
    });
}

void OnboardingModel::chooseLibraryFolder()
{
    if (!callbacks_.onChooseLibraryFolder)
        return;
    if (auto folder = callbacks_.onChooseLibraryFolder())
        libraryChoice = std::move(folder);
}

void OnboardingModel::eulaScrollChanged(double contentHeight, double visibleHeight, double visibleBottom)
{
    if (eulaIsAtEnd(contentHeight, visibleHeight, visibleBottom))
        eulaReachedBottom = true;
}

void OnboardingModel::eulaToEnd() { eulaReachedBottom = true; }

bool OnboardingModel::eulaToEndVisible() const { return !eulaReachedBottom.get() && !eulaAccepted.get(); }

} // namespace ostrel
