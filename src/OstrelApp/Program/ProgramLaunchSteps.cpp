/*
 * Performs the coordinator's start-up steps with the desktop objects in Parts, keeping the
 * Hotkeys, agent manager and ping alive as members. Update messages from the controller and the
 * ping's failure prompt are shown through UpdateAlertBox.
 */
#include "ProgramLaunchSteps.hpp"

#include "OstrelApp/Desktop/QtDBusSystemdManager.hpp"
#include "OstrelApp/ServiceAgent/AgentManager.hpp"
#include "OstrelApp/ServiceAgent/PostUpdatePing.hpp"
#include "OstrelApp/ServiceAgent/ServiceAgentRegistrar.hpp"
#include "OstrelApp/Updater/UpdateController.hpp"
#include "OstrelApp/Updater/UpdaterWiring.hpp"
#include "OstrelApp/Updater/Views/UpdateAlertBox.hpp"

namespace ostrel {

ProgramLaunchSteps::ProgramLaunchSteps(Parts parts) : parts_(std::move(parts)) {}

ProgramLaunchSteps::~ProgramLaunchSteps() = default;

void ProgramLaunchSteps::registerHotkeys(Hotkeys::Handlers handlers)
{
    hotkeys_ = std::make_unique<Hotkeys>(parts_.shortcuts, parts_.hotkeyBackend, std::move(handlers));
}

void ProgramLaunchSteps::wireUpdater(UpdaterInputs inputs)
{
    ostrel::wireUpdater(parts_.updateController, parts_.updater, inputs.menu,
                        {std::move(inputs.batchUnfinished), std::move(inputs.captureState),
                         [](UpdateController::UpdateMessage m) { presentUpdateMessage(UpdateAlertBox::run, m); }});
}

AppLaunchSteps::LaunchCheck ProgramLaunchSteps::validateAtLaunch()
{
    const auto validation = parts_.updateController.validateAtLaunch();
    // Passes on only the controller's two answers the coordinator needs.
    return {validation.followsUpdate, validation.mayContinue};
}

bool ProgramLaunchSteps::registerServiceAgent()
{
    // The manager is kept as a member; the registrar made next borrows it only for this call.
    agent_ = QtDBusSystemdManager::agentManagerFor(parts_.serviceExecutable);
    return ServiceAgentRegistrar(*agent_, parts_.defaults, parts_.serviceExecutable).registerServiceAgent();
}

void ProgramLaunchSteps::pingHelperAfterUpdate(bool showRestartPromptOnFailure)
{
    // Each call replaces the earlier ping; the member keeps the newest alive after this returns.
    ping_ = std::make_shared<PostUpdatePing>(parts_.main, parts_.client, parts_.defaults, parts_.settings, [] {
        presentUpdateMessage(UpdateAlertBox::run, UpdateController::UpdateMessage::restartToFinish);
    });
    ping_->pingHelperAfterUpdate(showRestartPromptOnFailure);
}

} // namespace ostrel
