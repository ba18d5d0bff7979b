// The start-up steps the coordinator asks of the updater, the service agent
// and the global shortcuts; given at its construction.
#pragma once

#include "OstrelApp/Hotkeys.hpp"
#include "OstrelCore/Capture/RecordingState.hpp"

#include <functional>
#include <optional>

namespace ostrel {

class MenuBarController;

// The start-up steps of the updater, the service agent and the global shortcuts.
class AppLaunchSteps {
public:
    // The updater's start-up verdict.
    struct LaunchCheck {
        bool followsUpdate = false;
        bool mayContinue = true;
    };
    // What the updater reads of the application while it runs.
    struct UpdaterInputs {
        MenuBarController& menu;
        std::function<bool()> batchUnfinished;
        std::function<std::optional<RecordingState>()> captureState; // nothing before capture is on
    };

    virtual ~AppLaunchSteps() = default;
    virtual void registerHotkeys(Hotkeys::Handlers handlers) = 0;
    virtual void wireUpdater(UpdaterInputs inputs) = 0;
    virtual LaunchCheck validateAtLaunch() = 0;
    // True when the registration changed.
    virtual bool registerServiceAgent() = 0;
    virtual void pingHelperAfterUpdate(bool showRestartPromptOnFailure) = 0;
};

} // namespace ostrel
