// The program's start-up steps for the coordinator: the global shortcuts, the
// updater, the launch check, the agent registration and the post-update ping;
// it owns the Hotkeys, the agent manager and the ping it makes.
#pragma once

#include "OstrelApp/Coordinator/AppLaunchSteps.hpp"

#include <filesystem>
#include <memory>

namespace ostrel {

class AgentManager;
class Executor;
class HotkeyBackend;
class PostUpdatePing;
class ServiceClient;
class SettingsStoring;
class ShortcutStore;
class UpdateController;
class UpdaterControl;
class UserDefaults;

class ProgramLaunchSteps final : public AppLaunchSteps {
public:
    // Everything must outlive this object.
    struct Parts {
        Executor& main;
        UpdateController& updateController;
        UpdaterControl& updater;
        ShortcutStore& shortcuts;
        HotkeyBackend& hotkeyBackend;
        UserDefaults& defaults;
        ServiceClient& client;
        SettingsStoring& settings;
        std::filesystem::path serviceExecutable;
    };

    explicit ProgramLaunchSteps(Parts parts);
    ~ProgramLaunchSteps() override;

    void registerHotkeys(Hotkeys::Handlers handlers) override;
    void wireUpdater(UpdaterInputs inputs) override;
    LaunchCheck validateAtLaunch() override;
    bool registerServiceAgent() override;
    void pingHelperAfterUpdate(bool showRestartPromptOnFailure) override;

private:
    Parts parts_;
    std::unique_ptr<Hotkeys> hotkeys_;
    std::unique_ptr<AgentManager> agent_;
    std::shared_ptr<PostUpdatePing> ping_;
};

} // namespace ostrel
