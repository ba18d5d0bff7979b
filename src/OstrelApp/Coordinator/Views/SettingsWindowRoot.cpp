/*
 * Builds the settings window's root widget. Three static functions copy the coordinator's
 * arguments and the program's services into the seams of the General, Recording and Transcription
 * tabs. The constructor builds a SettingsWindowModel over the shared store, those seams and the
 * About seams. It puts SettingsView over that model in a margin-free layout. maker wraps the
 * services into the factory's settings function, so each window gets a new root with its own
 * model.
 */
#include "OstrelApp/Coordinator/Views/SettingsWindowRoot.hpp"

#include "OstrelApp/Settings/Views/SettingsView.hpp"

#include <QVBoxLayout>

namespace ostrel {

GeneralTabSeams SettingsWindowRoot::generalSeams(const SettingsWindowArguments& arguments,
                                                 const SettingsWindowServices& services)
{
    GeneralTabSeams seams;
    seams.loginItem = services.loginItem;
    seams.program = services.program;
    seams.wouldChangeLanguage = services.wouldChangeLanguage;
    seams.applyLanguage = services.applyLanguage;
    seams.mayRelaunch = services.mayRelaunch;
    seams.onReopenOnboarding = arguments.onReopenOnboarding;
    // The shell answers at once; the tab takes answers through a callback.
    if (auto authorized = arguments.notificationsAuthorized) {
        // If authorized returns true, answer(true) is called at once.
        seams.notificationsAuthorized = [authorized](std::function<void(bool)> answer) { answer(authorized()); };
    }
    if (auto enable = arguments.enableNotifications) {
        // enable runs first and done follows in the same call.
        seams.enableNotifications = [enable](std::function<void()> done) {
            enable();
            done();
        };
    }
    seams.notificationReach = arguments.notificationReach;
    seams.watchNotificationService = arguments.watchNotificationService;
    seams.defaults = services.defaults;
    seams.shortcuts = services.shortcuts;
    seams.main = services.main;
    seams.clipboard = services.clipboard;
    return seams;
}

RecordingTabSeams SettingsWindowRoot::recordingSeams(const SettingsWindowArguments& arguments,
                                                     const SettingsWindowServices& services)
{
    RecordingTabSeams seams;
    seams.inputDevices = services.inputDevices;
    seams.libraryBusy = arguments.libraryBusy;
    seams.pickFolder = services.pickFolder;
    seams.onLibraryFolderChanged = arguments.onLibraryFolderChanged;
    seams.onLibraryFolderNotStored = arguments.onLibraryFolderNotStored;
    seams.home = services.home;
    seams.defaultLibraryRoot = services.defaultLibraryRoot;
    return seams;
}

TranscriptionTabSeams SettingsWindowRoot::transcriptionSeams(const SettingsWindowArguments& arguments,
                                                             const SettingsWindowServices& services)
{
    TranscriptionTabSeams seams;
    seams.downloads = services.modelDownloads;
    seams.fileViewer = services.fileViewer;
    seams.onOpenAudioDiagnostics = arguments.onOpenAudioDiagnostics;
    seams.onOpenOnboardingModelStep = arguments.onOpenOnboardingModelStep;
    return seams;
}

// store_ is declared before model_, so it is initialized first and *store_ is valid when the model
// is built. The seam functions only read arguments, which is moved nowhere here.
SettingsWindowRoot::SettingsWindowRoot(SettingsWindowArguments arguments, const SettingsWindowServices& services)
    : store_(arguments.store)
    , model_(std::make_unique<SettingsWindowModel>(*store_, generalSeams(arguments, services),
                                                   recordingSeams(arguments, services),
                                                   transcriptionSeams(arguments, services), services.about))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view's Qt parent would delete it only in QWidget's destructor, after model_ is already
    // gone. The destructor deletes it explicitly so the view never outlives the model it observes.
    view_ = new SettingsView(*model_, this);
    layout->addWidget(view_);
}

// The view observes the models: it goes first.
SettingsWindowRoot::~SettingsWindowRoot() { delete view_; }

std::function<QWidget*(SettingsWindowArguments)> SettingsWindowRoot::maker(SettingsWindowServices services)
{
    // The services are copied into the function once, and each call hands them to a new root. The
    // arguments are moved in per window.
    return [services = std::move(services)](SettingsWindowArguments arguments) -> QWidget* {
        return new SettingsWindowRoot(std::move(arguments), services);
    };
}

} // namespace ostrel
