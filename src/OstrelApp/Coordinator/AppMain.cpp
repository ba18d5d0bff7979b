/*
 * Runs the application's lifetime from the program's side: at launch it applies the activation
 * policy, builds and starts the coordinator, then builds the main menu. Opened files are filtered
 * to importable media before the coordinator gets them, and the files not taken go back to the
 * caller. A quit has two stages: an optional editor confirmation, then the coordinator's
 * prepareToTerminate, whose "later" answer leaves the actual ending to replyToTerminate.
 */
#include "OstrelApp/Coordinator/AppMain.hpp"

#include "OstrelApp/AppActivation.hpp"
#include "OstrelApp/ImportMediaTypes.hpp"
#include "OstrelApp/MainMenu.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

namespace ostrel {

AppMain::AppMain(Program program)
    : program_(std::move(program))
{
}

void AppMain::applicationDidFinishLaunching(const AppStrings& strings)
{
    AppActivation::apply(ActivationMoment::launch);
    coordinator_ = program_.makeCoordinator();
    coordinator_->start();
    mainMenu_ = MainMenu::build(strings, "Ostrel", std::string(settingsAction));
}

std::vector<std::filesystem::path> AppMain::openFiles(const std::vector<std::filesystem::path>& files)
{
    // Any program on the session bus can ask: the drop target's filter holds
    // here too. Each file left out is named in the log with the reason.
    std::vector<std::filesystem::path> media;
    std::vector<std::filesystem::path> notTaken;
    for (const auto& file : files) {
        if (ImportMediaTypes::accepts(file)) {
            media.push_back(file);
        } else {
            ostrelLog("app: not opening " + file.string() + ": not audio or video");
            notTaken.push_back(file);
        }
    }
    // Before launch (no coordinator) or when the coordinator refuses, the accepted files are
    // returned too, after the rejected ones.
    if (!media.empty() && !(coordinator_ && coordinator_->importOrOnboard(media)))
        notTaken.insert(notTaken.end(), media.begin(), media.end());
    return notTaken;
}

void AppMain::requestTerminate()
{
    // These flags keep a second request from asking the editors again or preparing the coordinator
    // twice.
    if (askingEditors_ || terminating_)
        return;
    if (!program_.confirmEditorsBeforeQuit) {
        finishTerminate();
        return;
    }
    askingEditors_ = true;
    program_.confirmEditorsBeforeQuit([this](bool proceed) {
        // A false answer only clears the flag, so a later quit request can ask again.
        askingEditors_ = false;
        if (proceed)
            finishTerminate();
    });
}

void AppMain::finishTerminate()
{
    if (terminating_)
        return;
    terminating_ = true;
    const TerminateReply reply = coordinator_ ? coordinator_->prepareToTerminate() : TerminateReply::now;
    // On "later", ending the event loop waits for replyToTerminate.
    if (reply == TerminateReply::now && program_.terminate)
        program_.terminate();
}

void AppMain::replyToTerminate()
{
    if (program_.terminate)
        program_.terminate();
}

void AppMain::openSettingsMenuItem()
{
    if (coordinator_)
        coordinator_->showSettings();
}

} // namespace ostrel
