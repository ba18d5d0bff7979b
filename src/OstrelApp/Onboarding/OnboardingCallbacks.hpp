// What the onboarding wizard needs from the rest of the application: the
// shell's callbacks and two desktop seams. The shell builds them; tests pass
// fakes. Every callback runs on the main thread.
#pragma once

#include "OstrelApp/NotificationBackend.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelCore/Concurrency/Outcome.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace ostrel {

struct OnboardingCallbacks {
    // Pings the service, then has it load the engine the settings select (model page).
    AsyncOperation<std::monostate> prewarm;
    // Marks onboarding finished and closes the window.
    std::function<void()> onFinished;
    // Brings the onboarding window back to the front (after a system prompt).
    std::function<void()> onReactivate;
    // Records consent and starts what waits for it.
    std::function<void()> onAcceptEULA;
    // Lets the user choose and apply a library folder; the folder for display, or nothing.
    std::function<std::optional<std::string>()> onChooseLibraryFolder;
    // The engine the saved settings select (model page).
    std::function<EngineKind()> resolvedEngine;
    // GigaAM wanted, Whisper wanted, Russian system (model page).
    std::function<void(bool, bool, bool)> onApplyModelChoice;
};

// The permission statuses the frame refreshes.
struct OnboardingPermissions {
    // Whether the microphone is authorised now.
    std::function<bool()> microphoneAuthorized;
    // Re-reads the notification permission and answers once, later and on any
    // thread; the model hops the answer to the main thread.
    std::function<void(std::function<void(bool granted)>)> refreshNotifications;
    // Registers the application as a login item; throws on failure (the
    // launch-at-login page's finish).
    std::function<void()> registerLoginItem;
    // The notification row's button, through the shell's Notifications object
    // (connectNotifications fills these and the two below).
    std::function<NotificationAuthorization()> notificationStatus;
    std::function<void()> openNotificationSettings;
    // Asks for permission and answers it; false when refused or failed.
    std::function<bool()> requestNotifications;
    // How this desktop shows banners, read afresh (the row's note and whether
    // its button can do anything).
    std::function<NotificationReach()> notificationReach;
    // Calls back each time the notification server appears or goes away,
    // until the subscription ends; the row is read again then.
    std::function<Subscription(std::function<void()>)> watchNotificationService;
};

class LoginItem;
class Notifications;

// Fills refreshNotifications, the notification row's three and the service
// watch from the shell's object, which outlives the wizard's window.
void connectNotifications(OnboardingPermissions& permissions, Notifications& notifications);
// Fills registerLoginItem: registers `program` with `item`, which outlives the window.
void connectLoginItem(OnboardingPermissions& permissions, LoginItem& item, std::filesystem::path program);

} // namespace ostrel
