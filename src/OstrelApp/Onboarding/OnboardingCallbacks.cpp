/*
 * Fills OnboardingPermissions with lambdas that forward to the shell's Notifications and LoginItem
 * objects.
 */
#include "OstrelApp/Onboarding/OnboardingCallbacks.hpp"

#include "OstrelApp/LoginItem.hpp"
#include "OstrelApp/Notifications.hpp"

namespace ostrel {

void connectNotifications(OnboardingPermissions& permissions, Notifications& notifications)
{
    // Each lambda holds a raw pointer, so the object must outlive these callbacks.
    Notifications* n = &notifications;
    permissions.refreshNotifications = [n](std::function<void(bool)> done) {
        // Answers at once, on the calling thread, after the refresh.
        n->refreshAuthorization();
        done(n->authorizationGranted());
    };
    permissions.notificationStatus = [n] { return n->currentAuthorizationStatus(); };
    permissions.openNotificationSettings = [n] { n->openSystemNotificationSettings(); };
    permissions.requestNotifications = [n] { return n->requestAuthorization(); };
    permissions.notificationReach = [n] { return n->reach(); };
    permissions.watchNotificationService = [n](std::function<void()> changed) {
        return n->observeService(std::move(changed));
    };
}

void connectLoginItem(OnboardingPermissions& permissions, LoginItem& item, std::filesystem::path program)
{
    LoginItem* i = &item;
    // The path is moved into the lambda, which reuses its own copy for every registration.
    permissions.registerLoginItem = [i, program = std::move(program)] { i->registerItem(program); };
}

} // namespace ostrel
