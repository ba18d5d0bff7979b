/*
 * Connects an UpdateController to the coordinator's closures and to the menu bar's install item,
 * then starts it. It also turns a controller message into an alert run through a caller-supplied
 * seam. The controller counts as busy while a batch is unfinished or while the recording state is
 * anything other than idle.
 */
#include "OstrelApp/Updater/UpdaterWiring.hpp"

#include "OstrelApp/MenuBarController.hpp"

namespace ostrel {

void wireUpdater(UpdateController& controller, UpdaterControl& updater, MenuBarController& menu, UpdaterWiring wiring)
{
    // The closures are copied into the lambda. A null batch closure counts as not busy, and a null
    // capture closure counts as idle.
    controller.isJobInFlight = [batch = wiring.batchUnfinished, capture = wiring.captureState] {
        if (batch && batch())
            return true;
        const auto state = capture ? capture() : std::nullopt;
        return state && *state != RecordingState::idle;
    };
    controller.onUpdateAvailable = [&menu](std::optional<std::string> version) {
        menu.setUpdateAvailable(std::move(version));
    };
    controller.presentMessage = [present = wiring.presentMessage](UpdateController::UpdateMessage message) {
        if (present)
            present(message);
    };
    // The busy rule is checked first, so a running job gets the busy message instead of an update
    // check.
    menu.onInstallUpdate = [&controller] {
        if (controller.isJobInFlight())
            controller.presentBusy();
        else
            controller.checkForUpdates();
    };
    // Called after every assignment above, so the controller's closures and the menu's handler are
    // already set when it starts.
    controller.start(updater);
}

void presentUpdateMessage(const std::function<void(const UpdateAlert&)>& runAlert,
                          UpdateController::UpdateMessage message)
{
    // An empty seam shows nothing.
    if (runAlert)
        runAlert(UpdateController::alertFor(message));
}

} // namespace ostrel
