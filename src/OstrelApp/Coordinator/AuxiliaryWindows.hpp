// The coordinator's auxiliary windows: built on first use through the
// factory, kept for the run, brought forward by later calls; and the
// callbacks handed to the onboarding and settings views. Callbacks hold this
// object weakly and answer a neutral value once it is gone. Main thread only.
#pragma once

#include "OstrelApp/Coordinator/AuxiliaryWindowFactory.hpp"
#include "OstrelApp/Onboarding/OnboardingStep.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class Executor;
class MenuBarController;
class Notifications;
class ServiceClient;
class SettingsStoring;
class UserDefaults;
class WallClock;

class AuxiliaryWindows {
public:
    using Path = std::filesystem::path;
    using PingReply = std::function<void(std::string reply, std::exception_ptr error)>;
    using PrewarmReply = std::function<void(std::exception_ptr error)>;

    static constexpr double prewarmPingSeconds = 30;
    static constexpr double notificationRefrontSeconds = 0.2;

    struct Environment {
        Executor& main;
        const WallClock& clock;
        std::shared_ptr<UserDefaults> defaults; // the standard defaults
        std::shared_ptr<SettingsStoring> store;
        Notifications& notifications;
        MenuBarController& menu;
        AuxiliaryWindowFactory& factory;
        // The service: replies on any thread.
        std::function<void(PingReply)> ping;
        std::function<void(const std::string& engine, PrewarmReply)> prewarm;
        // The system's preferred interface languages (after any override).
        std::function<std::vector<std::string>()> preferredLanguages;
        std::string home;
        std::function<Path()> libraryRoot;
        Path cachesRoot;
        // The library change (unset: not busy / refused / no alert / nothing picked).
        std::function<std::optional<LibraryBusy>()> libraryBusy;
        std::function<bool()> applyLibraryFolderChange;
        std::function<void(LibraryBusy)> presentLibraryBusyAlert;
        // A chosen folder the settings could not store: refused, nothing moves.
        std::function<void(const Path&)> presentLibraryFolderUnusable;
        std::function<std::optional<Path>(const std::optional<Path>& suggested)> pickLibraryFolder;
        // Capture and the interrupted sessions, once consent is recorded.
        std::function<void()> activateFunctionality;
    };

    explicit AuxiliaryWindows(Environment environment);
    ~AuxiliaryWindows();
    AuxiliaryWindows(const AuxiliaryWindows&) = delete;
    AuxiliaryWindows& operator=(const AuxiliaryWindows&) = delete;

    // Ping and prewarm over a service client (for the environment).
    static std::function<void(PingReply)> pingOf(std::shared_ptr<ServiceClient> client);
    static std::function<void(const std::string&, PrewarmReply)> prewarmOf(std::shared_ptr<ServiceClient> client);

    void showOnboarding(OnboardingStep step, std::optional<EngineKind> modelIntent);
    void finishOnboarding();
    std::optional<std::string> chooseLibraryFolderFromOnboarding();
    void showSettings();
    void showHelp();
    void showAudioDiagnostics();
    // The onboarding window's delegate; null: a close without a window.
    void windowWillClose(const AuxiliaryWindow* window);
    void enableNotificationsFromSettings();

    // The onboarding's model choice: GigaAM wanted, Whisper wanted, Russian system.
    static void applyModelChoice(SettingsStoring& store, MenuBarController* menu, bool gigaam, bool whisper,
                                 bool russianSystem);
    // The prewarm the onboarding runs: the ping under its deadline, then the
    // engine the settings select.
    static AsyncOperation<std::monostate> makePrewarm(Executor& main, std::shared_ptr<SettingsStoring> store,
                                                      std::function<void(PingReply)> ping,
                                                      std::function<void(const std::string&, PrewarmReply)> prewarm);

    const std::shared_ptr<AuxiliaryWindow>& onboardingWindow() const { return onboarding_; }
    const std::shared_ptr<AuxiliaryWindow>& settingsWindow() const { return settings_; }
    const std::shared_ptr<AuxiliaryWindow>& helpWindow() const { return help_; }
    const std::shared_ptr<AuxiliaryWindow>& audioDiagnosticsWindow() const { return diagnostics_; }

private:
    OnboardingCallbacks onboardingCallbacks();
    SettingsWindowArguments settingsArguments();

    Environment env_;
    std::shared_ptr<AuxiliaryWindow> onboarding_;
    std::shared_ptr<AuxiliaryWindow> settings_;
    std::shared_ptr<AuxiliaryWindow> help_;
    std::shared_ptr<AuxiliaryWindow> diagnostics_;
    std::shared_ptr<AuxiliaryWindows*> self_;
};

} // namespace ostrel
