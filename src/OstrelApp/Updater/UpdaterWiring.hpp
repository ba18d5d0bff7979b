// The coordinator's part of self-updating, for its start sequence: wire the
// controller to the busy state and the menu, start it, then validate the
// launch; and show the controller's alerts. Main executor only.
#pragma once

#include "OstrelApp/Updater/UpdateController.hpp"
#include "OstrelCore/Capture/RecordingState.hpp"

#include <functional>
#include <optional>

namespace ostrel {

class MenuBarController;

struct UpdaterWiring {
    // The coordinator's closures; each holds it weakly and answers as below once it is gone.
    // True while a transcription batch is unfinished (false when gone).
    std::function<bool()> batchUnfinished;
    // The capture coordinator's recording state; nothing when there is none (or when gone).
    std::function<std::optional<RecordingState>()> captureState;
    // presentUpdateMessage, or nothing when gone.
    std::function<void(UpdateController::UpdateMessage)> presentMessage;
};

// Busy rule, closures, the menu's install item, then UpdateController::start.
void wireUpdater(UpdateController& controller, UpdaterControl& updater, MenuBarController& menu, UpdaterWiring wiring);
// Runs the message's modal alert through the alert seam.
void presentUpdateMessage(const std::function<void(const UpdateAlert&)>& runAlert,
                          UpdateController::UpdateMessage message);

} // namespace ostrel
