// Whether the application shows itself like a regular one (a task-bar entry
// while onboarding is open) or stays an accessory, and bringing a window to
// the front across that change. The policy is an observable value with no
// effect on this desktop of its own; views may follow it.
#pragma once

#include "OstrelApp/Observable.hpp"

#include <memory>

namespace ostrel {

class Executor;

enum class ActivationPolicy { accessory, regular };

// The moments that switch the policy; no other window changes it.
enum class ActivationMoment { launch, onboardingShown, onboardingClosed };

// A window that can be shown, raised and activated, and may be gone.
class FrontableWindow {
public:
    virtual ~FrontableWindow() = default;
    virtual bool exists() const = 0;
    virtual void bringToFront() = 0;
};

namespace AppActivation {

ActivationPolicy policyFor(ActivationMoment moment);

// The application's policy for the whole run (accessory before launch).
Observable<ActivationPolicy>& policy();
// Sets policy() to the moment's value.
void apply(ActivationMoment moment);

// Fronts the window now and again 0.2 s later on `main` (a desktop may refuse
// the first raise while the policy change settles). A window gone by then is
// skipped.
void bringToFrontAfterPolicyChange(std::shared_ptr<FrontableWindow> window, Executor& main);

inline constexpr double secondPassSeconds = 0.2;

} // namespace AppActivation
} // namespace ostrel
