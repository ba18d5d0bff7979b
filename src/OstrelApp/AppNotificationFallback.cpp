/*
 * Posts the call-detected or call-ended banner through the given Notifications member when it can;
 * otherwise it sets the matching menu prompt and flashes the status item.
 */
#include "OstrelApp/AppNotificationFallback.hpp"

#include "OstrelApp/MenuBarController.hpp"

#include <utility>

namespace ostrel {

namespace {

// The call prompts need their buttons: without the "actions" capability the
// menu asks instead.
bool prompt(Notifications& notifications, MenuBarController& menu, MenuPrompt fallback,
            void (Notifications::*post)(Notifications::PostDone), Notifications::PostDone done)
{
    // Both authorization and the actions capability are needed: the banner's buttons answer the
    // prompt, so without them the menu asks.
    if (notifications.authorizationGranted() && notifications.actionsSupported()) {
        (notifications.*post)(std::move(done));
        return true;
    }
    menu.setPrompt(fallback);
    menu.flashStatusButton();
    return false;
}

} // namespace

bool AppNotificationFallback::callDetected(Notifications::PostDone done) const
{
    return prompt(notifications, menu, MenuPrompt::recordCall, &Notifications::postCallDetected, std::move(done));
}

bool AppNotificationFallback::callEnded(Notifications::PostDone done) const
{
    return prompt(notifications, menu, MenuPrompt::stopRecording, &Notifications::postCallEnded, std::move(done));
}

} // namespace ostrel
