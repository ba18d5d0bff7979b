/*
 * Maps activation moments to a policy, with only onboardingShown giving regular, and keeps it in
 * one process-wide observable; raising a window tries now and once more on the executor 200 ms
 * later.
 */
#include "OstrelApp/AppActivation.hpp"

#include "OstrelCore/Concurrency/Executor.hpp"

#include <chrono>

namespace ostrel::AppActivation {

ActivationPolicy policyFor(ActivationMoment moment)
{
    switch (moment) {
    case ActivationMoment::onboardingShown:
        return ActivationPolicy::regular;
    case ActivationMoment::launch:
    case ActivationMoment::onboardingClosed:
        break;
    }
    return ActivationPolicy::accessory;
}

Observable<ActivationPolicy>& policy()
{
    static Observable<ActivationPolicy> value{ActivationPolicy::accessory};
    return value;
}

void apply(ActivationMoment moment)
{
    policy().set(policyFor(moment));
}

void bringToFrontAfterPolicyChange(std::shared_ptr<FrontableWindow> window, Executor& main)
{
    if (!window)
        return;
    if (window->exists())
        window->bringToFront();
    // The captured shared_ptr keeps the window object alive until the delayed raise runs.
    main.postAfter(std::chrono::milliseconds(200), [window] {
        if (window->exists())
            window->bringToFront();
    });
}

} // namespace ostrel::AppActivation
