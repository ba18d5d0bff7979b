// The Qt form of the auxiliary windows' factory: each window an
// AuxiliaryWindowShell around its root view. Onboarding hosts OnboardingView
// with the steps' pages over its own OnboardingModel, its notification rows
// connected to the coordinator's Notifications; the other roots come from the
// makers (the program's settings maker is SettingsWindowRoot::maker), and a
// window whose maker is unset is not built (settings shows an empty
// placeholder).
#pragma once

#include "OstrelApp/Coordinator/AuxiliaryWindowFactory.hpp"

#include <functional>
#include <memory>

class QWidget;

namespace ostrel {

class AuxiliaryWindowShell;
class Executor;
class ModelDownloadManager;
class UserDefaults;

class QtAuxiliaryWindowFactory final : public AuxiliaryWindowFactory {
public:
    struct Makers {
        std::function<QWidget*(SettingsWindowArguments)> settingsRoot = {};
        std::function<QWidget*(const Path& libraryRoot)> helpRoot = {};
        std::function<QWidget*()> audioDiagnosticsRoot = {};
        // The onboarding's model page fetches through it; none: its downloads fail.
        ModelDownloadManager* modelDownloads = nullptr;
        // Gives each new window the main menu's items (once its root is in).
        std::function<void(QWidget& window)> installMainMenu = {};
    };

    QtAuxiliaryWindowFactory(Executor& main, std::shared_ptr<UserDefaults> defaults, OnboardingPermissions permissions,
                             Makers makers);

    std::shared_ptr<AuxiliaryWindow> makeOnboarding(OnboardingWindowArguments arguments) override;
    std::shared_ptr<AuxiliaryWindow> makeSettings(SettingsWindowArguments arguments) override;
    std::shared_ptr<AuxiliaryWindow> makeHelp(const Path& libraryRoot) override;
    void replaceHelpRoot(AuxiliaryWindow& help, const Path& libraryRoot) override;
    std::shared_ptr<AuxiliaryWindow> makeAudioDiagnostics() override;

    // The shell of a window this factory built.
    static AuxiliaryWindowShell* shellOf(AuxiliaryWindow& window);

private:
    void finish(AuxiliaryWindowShell& shell) const;

    Executor& main_;
    std::shared_ptr<UserDefaults> defaults_;
    OnboardingPermissions permissions_;
    Makers makers_;
};

} // namespace ostrel
