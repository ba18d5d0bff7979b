// The seam that builds the auxiliary windows (onboarding, settings, help,
// audio diagnostics) around their root views. A factory that answers null
// shows nothing: the window's area is not built yet.
#pragma once

#include "OstrelApp/AppActivation.hpp"
#include "OstrelApp/LibraryBusy.hpp"
#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Onboarding/OnboardingCallbacks.hpp"
#include "OstrelApp/Onboarding/OnboardingInitialValues.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class Notifications;
class SettingsStoring;

// A window kept for the run: closing only hides it.
class AuxiliaryWindow : public FrontableWindow {
public:
    virtual void close() = 0;
};

struct OnboardingWindowArguments {
    Notifications* notifications = nullptr;
    OnboardingCallbacks callbacks;
    OnboardingInitialValues initial;
    // The window's delegate: called as it closes, by any means.
    std::function<void()> onWillClose;
};

struct SettingsWindowArguments {
    using Path = std::filesystem::path;
    std::shared_ptr<SettingsStoring> store;
    std::function<void()> onReopenOnboarding;
    std::function<void()> onOpenAudioDiagnostics;
    std::function<void(EngineKind)> onOpenOnboardingModelStep;
    Path cachesRoot;
    std::function<Path()> libraryRoot;
    std::function<std::optional<LibraryBusy>()> libraryBusy;
    std::function<bool()> onLibraryFolderChanged;
    std::function<void(const Path&)> onLibraryFolderNotStored;
    std::function<bool()> notificationsAuthorized;
    std::function<void()> enableNotifications;
    std::function<NotificationReach()> notificationReach;
    std::function<Subscription(std::function<void()>)> watchNotificationService;
};

class AuxiliaryWindowFactory {
public:
    using Path = std::filesystem::path;
    virtual ~AuxiliaryWindowFactory() = default;
    virtual std::shared_ptr<AuxiliaryWindow> makeOnboarding(OnboardingWindowArguments arguments) = 0;
    virtual std::shared_ptr<AuxiliaryWindow> makeSettings(SettingsWindowArguments arguments) = 0;
    virtual std::shared_ptr<AuxiliaryWindow> makeHelp(const Path& libraryRoot) = 0;
    // A new help view for `libraryRoot` in the existing window.
    virtual void replaceHelpRoot(AuxiliaryWindow& help, const Path& libraryRoot) = 0;
    virtual std::shared_ptr<AuxiliaryWindow> makeAudioDiagnostics() = 0;
};

} // namespace ostrel
