/*
 * Implements the coordinator's four seams in one unit: launch steps, imports, transcripts and
 * alerts, each forwarding to desktop objects. The launch steps own what they build (Hotkeys, agent
 * manager, ping); the imports own the DropHandler; the transcripts hold a reference to the owner's
 * TranscriptAccess pointer and read it on each call, so they follow its creation and reset.
 */
#include "ProgramSeams.hpp"

#include "OstrelApp/Coordinator/Views/LanguageAlertBox.hpp"
#include "OstrelApp/Coordinator/Views/LibraryAlertBox.hpp"
#include "OstrelApp/Desktop/QtDBusSystemdManager.hpp"
#include "OstrelApp/Import/DropHandler.hpp"
#include "OstrelApp/Import/Views/ImportAlertBox.hpp"
#include "OstrelApp/ServiceAgent/AgentManager.hpp"
#include "OstrelApp/ServiceAgent/PostUpdatePing.hpp"
#include "OstrelApp/ServiceAgent/ServiceAgentRegistrar.hpp"
#include "OstrelApp/TranscriptAccess/TranscriptAccess.hpp"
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

ProgramImports::ProgramImports(Executor& main, Executor& worker, FileViewer& viewer)
    : main_(main), worker_(worker), viewer_(viewer)
{
}

ProgramImports::~ProgramImports() = default;

void ProgramImports::createDropHandler(const Surroundings& s)
{
    // The import handler reports into the transcription flow.
    dropHandler_ = std::make_unique<DropHandler>(DropHandler::Dependencies{
        .main = main_,
        .worker = worker_,
        .settings = s.settings,
        .libraryRoot = s.libraryRoot,
        .cachesRoot = s.cachesRoot,
        .client = s.client,
        .index = s.index,
        .presentDuplicateAlert = ImportAlertBox::askDuplicate,
        .viewer = viewer_,
        .callbacks = DropHandler::reportingTo(s.flow),
    });
}

void ProgramImports::importFiles(const std::vector<Path>& files)
{
    // Null before createDropHandler and after end(), and then the files are dropped.
    if (dropHandler_)
        dropHandler_->handle(files);
}

double ProgramImports::audioDuration(const Path& source) { return DropHandler::audioDuration(source); }

// Destroying the handler is what ends any hash or copy in progress.
void ProgramImports::end() { dropHandler_.reset(); }

void ProgramTranscripts::copyTranscript(const Path& folder)
{
    // The pointer is read at call time, so before access is made and after its reset the call does
    // nothing.
    if (access_)
        access_->copyTranscript(folder);
}

void ProgramTranscripts::openTranscript(const Path& folder)
{
    if (access_)
        access_->openTranscript(folder);
}

void ProgramTranscripts::openTranscriptEditor(const Path& folder)
{
    if (access_)
        access_->openTranscriptEditor(folder);
}

void ProgramTranscripts::reloadCleanEditor(const Path& editorKey)
{
    // Nothing happens when there is no access or no editor under that key.
    if (auto editor = access_ ? access_->editor(editorKey) : nullptr)
        editor->reloadFromDiskIfClean();
}

std::vector<LibraryFolderChange::OpenEditor> ProgramTranscripts::openEditors()
{
    // Without access there are no open editors to report.
    return access_ ? LibraryFolderChange::openEditorsOf(access_->transcriptEditors())
                   : std::vector<LibraryFolderChange::OpenEditor>{};
}

// Re-transcription problems and the library-busy import: one "alert.done".
void ProgramAlerts::presentAlert(std::string_view titleKey, std::string_view messageKey)
{
    // The title and message keys are copied into strings for the update alert box, which shows
    // them with one done button.
    UpdateAlertBox::run({std::string(titleKey), std::string(messageKey)});
}

void ProgramAlerts::presentLibraryAlert(const LibraryAlert& alert) { LibraryAlertBox::run(alert); }

int ProgramAlerts::runLanguageAlert(const LanguageAlert& alert) { return LanguageAlertBox::run(alert); }

} // namespace ostrel
