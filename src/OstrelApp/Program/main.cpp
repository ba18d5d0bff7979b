// The Ostrel application: one instance per session, the coordinator over the
// desktop's adapters. "--screenshot TARGET" renders a view offscreen instead;
// "--help" and "--version" print and exit.
#include "PlayerProbe.hpp"
#include "ProgramAlerts.hpp"
#include "ProgramImports.hpp"
#include "ProgramLaunchSteps.hpp"
#include "ProgramTranscripts.hpp"
#include "ProgramOptions.hpp"
#include "ProgramServices.hpp"
#include "Screenshots.hpp"

#include "OstrelApp/AppStateFlags.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/AppearanceProvider.hpp"
#include "OstrelApp/CaptureWiring/CaptureWiring.hpp"
#include "OstrelApp/CaptureWiring/LiveCaptureControl.hpp"
#include "OstrelApp/Coordinator/AppMain.hpp"
#include "OstrelApp/Coordinator/AuxiliaryWindows.hpp"
#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"
#include "OstrelApp/Coordinator/Views/LibraryAlertBox.hpp"
#include "OstrelApp/Coordinator/Views/QtAuxiliaryWindowFactory.hpp"
#include "OstrelApp/Coordinator/Views/SettingsWindowRoot.hpp"
#include "OstrelApp/CommandLine.hpp"
#include "OstrelApp/Desktop/DesktopShareTargets.hpp"
#include "OstrelApp/Desktop/FdoNotificationBackend.hpp"
#include "OstrelApp/Desktop/FreedesktopFileViewer.hpp"
#include "OstrelApp/Desktop/HotkeyService.hpp"
#include "OstrelApp/Desktop/LogindSleepWatcher.hpp"
#include "OstrelApp/Desktop/PidfdExitWatcher.hpp"
#include "OstrelApp/Desktop/PortalAppearanceProvider.hpp"
#include "OstrelApp/Desktop/ProcessWait.hpp"
#include "OstrelApp/Desktop/QtClipboard.hpp"
#include "OstrelApp/Desktop/QtFilePicker.hpp"
#include "OstrelApp/Desktop/QtMainExecutor.hpp"
#include "OstrelApp/Desktop/QtMediaBackend.hpp"
#include "OstrelApp/Desktop/SingleInstance.hpp"
#include "OstrelApp/Desktop/TerminationSignals.hpp"
#include "OstrelApp/Desktop/TrayHostWatcher.hpp"
#include "OstrelApp/Desktop/XdgAutostartLoginItem.hpp"
#include "OstrelApp/Diagnostics/Views/AudioDiagnosticsRoot.hpp"
#include "OstrelApp/HandoverInbox.hpp"
#include "OstrelApp/HandoverLaunch.hpp"
#include "OstrelApp/Help/Views/HelpView.hpp"
#include "OstrelApp/Import/Views/StatusItemDropView.hpp"
#include "OstrelApp/LanguageSwitch.hpp"
#include "OstrelApp/MainMenu.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/ModelDownloads/InstalledPackPrewarm.hpp"
#include "OstrelApp/ModelDownloads/ModelDownloadManager.hpp"
#include "OstrelApp/Onboarding/OnboardingCallbacks.hpp"
#include "OstrelApp/Relauncher.hpp"
#include "OstrelApp/ServiceCrashLedger.hpp"
#include "OstrelApp/Settings/AboutModel.hpp"
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelApp/TranscriptAccess/TranscriptAccess.hpp"
#include "OstrelApp/TranscriptEditor/EditorQuitGuard.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptShareItem.hpp"
#include "OstrelApp/TranscriptEditor/Views/TranscriptEditorWindow.hpp"
#include "OstrelApp/Updater/UpdateController.hpp"
#include "OstrelApp/Updater/UpdateDialogModel.hpp"
#include "OstrelApp/Updater/Updater.hpp"
#include "OstrelApp/Updater/Views/UpdateAlertBox.hpp"
#include "OstrelApp/Updater/Views/UpdateDialog.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/MainMenuActions.hpp"
#include "OstrelApp/Views/QtTrayPresenter.hpp"
#include "OstrelApp/Views/TextFit.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "OstrelPlatform/Net/UpdateTransport.hpp"
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include <chrono>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QLocale>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <utility>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

std::vector<std::string> systemLanguages()
{
    std::vector<std::string> result;
    for (const auto& language : QLocale::system().uiLanguages())
        result.push_back(language.toStdString());
    return result;
}

bool wantsScreenshot(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--screenshot" || arg.rfind("--screenshot=", 0) == 0)
            return true;
    }
    return false;
}

// Ostrel --screenshot TARGET --out FILE.png [--check-text] [state flags] [target options]
// --check-text: status 3 and one line per text the view shows cut.
int screenshot(std::vector<std::string> args)
{
    const auto target = takeOption(args, "--screenshot");
    const auto out = takeOption(args, "--out");
    const bool checkText = std::erase(args, std::string("--check-text")) > 0;
    std::vector<TextFit::Cut> cuts;
    if (checkText) {
        setGrabInspector([&cuts](const QWidget& widget) {
            const auto found = TextFit::cutTexts(widget);
            cuts.insert(cuts.end(), found.begin(), found.end());
        });
    }
    ScreenshotRegistry registry;
    registerScreenshots(registry);
    if (target && *target == "list") {
        for (const auto* entry : registry.targets())
            std::cout << entry->name << (entry->usage.empty() ? "" : " " + entry->usage) << "\n";
        return 0;
    }
    const auto* entry = target ? registry.find(*target) : nullptr;
    if (!entry) {
        std::cerr << "Ostrel: unknown screenshot target \"" << target.value_or("") << "\" (see --screenshot list)\n";
        return 2;
    }
    if (!out) {
        std::cerr << "usage: Ostrel --screenshot TARGET --out FILE.png [--check-text] " << AppStateFlags::usage() << "\n";
        return 2;
    }
    try {
        ScreenshotRequest request;
        request.flags = AppStateFlags::take(args);
        request.arguments = args;
        // Every target sees the flags' appearance and the matching Fusion palette.
        const FixedAppearanceProvider appearance(
            {request.flags.dark, request.flags.reduceMotion, request.flags.reduceTransparency});
        const Subscription installed = AppearanceProvider::install(appearance);
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(DesignColors::palette(request.flags.dark));
        AppStrings::setShared(request.flags.makeStrings(nullptr, systemLanguages()));
        const QImage image = entry->render(request);
        if (image.isNull() || !image.save(QString::fromStdString(*out), "PNG")) {
            std::cerr << "Ostrel: cannot write " << *out << "\n";
            return 1;
        }
        std::cout << image.width() << "x" << image.height() << "\n";
        if (!cuts.empty()) {
            std::cerr << TextFit::describe(cuts).toStdString();
            return 3;
        }
        return 0;
    } catch (const AppStateFlags::Error& e) {
        std::cerr << "Ostrel: " << e.what() << "\n";
        return 2;
    }
}

// Help and the version, printed; nothing for any other command line.
std::optional<int> printInformation(const CommandLine& line)
{
    if (line.action == CommandLine::Action::help) {
        std::cout << CommandLine::usage() << std::flush;
        return 0;
    }
    if (line.action == CommandLine::Action::version) {
        const BuildInfo build = BuildInfo::current();
        std::cout << "Ostrel " << build.version.value_or("unknown")
                  << (build.build.empty() ? std::string() : " (build " + build.build + ")") << std::endl;
        return 0;
    }
    return std::nullopt;
}

// The interface's texts in the user's language, for what a launch says
// before it runs as the instance, or instead.
const AppStrings& interfaceStrings()
{
    const auto defaults = JsonFileUserDefaults::standard();
    AppStrings::setShared(AppStrings::loadBundled(
        AppStrings::chooseLanguage(AppStrings::preferredLanguages(defaults.get(), systemLanguages()))));
    return AppStrings::shared();
}

// One line (and the files it names) on the launch's terminal.
void tellOnTerminal(const std::string& happened, const std::string& files)
{
    std::cerr << "Ostrel: " << happened << (happened.empty() || files.empty() ? "" : " ") << files << std::endl;
}

// The running instance refused the files, or kept the name long after
// refusing them as quitting: the user hears which files were not opened
// rather than seeing nothing happen. No loop runs yet, so the alert watches
// the termination signals itself: one of them closes it and ends the launch.
int tellNotOpened(const std::vector<std::string>& files)
{
    if (files.empty())
        return 0;
    std::vector<std::string> names;
    for (const auto& file : SingleInstance::localFiles(SingleInstance::fileUris(files))) {
        ostrelLog("app: not opened, the running instance did not take it: " + file.string());
        names.push_back(QFile::decodeName(QByteArray::fromStdString(file.filename().native())).toStdString());
    }
    const auto box = LibraryAlertBox::make(
        {"alert.openNotTaken.title", "alert.openNotTaken.body", LibraryFolderChange::failureArguments(names),
         "alert.ok"},
        interfaceStrings());
    const TerminationSignals closing([&box](int signal) {
        ostrelLog("app: quit requested by signal " + std::to_string(signal) + " while the alert was up");
        box->done(QDialog::Rejected);
    });
    box->show();
    box->raise();
    box->activateWindow();
    box->exec();
    return 1;
}

int refuse(const CommandLine& line)
{
    std::cerr << "Ostrel: " << line.error << " (see Ostrel --help)\n";
    return 2;
}

// Ostrel [--wait-for-pid PID] [FILE...]; the arguments as Qt left them, as
// the bytes the system gave (a file name need not be valid in the locale's
// encoding; QCoreApplication::arguments() would replace such bytes).
int runApplication(const std::vector<std::string>& args)
{
    const CommandLine line = CommandLine::parse(args);
    if (line.action == CommandLine::Action::error)
        return refuse(line);
    if (const auto status = printInformation(line))
        return *status;
    // A quit (the session ending) while this relaunch waits ends it.
    bool quitWhileWaiting = false;
    if (line.waitForPid && !ProcessWait::waitForExit(*line.waitForPid, std::chrono::seconds(90), [&quitWhileWaiting] {
            return quitWhileWaiting = TerminationSignals::waitFor(std::chrono::milliseconds(0));
        })) {
        if (quitWhileWaiting) {
            ostrelLog("app: quit requested while waiting for process " + std::to_string(*line.waitForPid) + " to end");
            return 0;
        }
        ostrelLog("app: process " + std::to_string(*line.waitForPid) + " still runs after 90 s; starting anyway");
    }
    const std::vector<std::string>& fileArguments = line.files;

    // Files handed to a running instance stay in the record until they are
    // sessions: should it never take them, the next owner of the name does.
    const HandoverRecord record(Paths::handoverRecord());
    HandoverInbox inbox(record);
    HandoverLaunch handover(record);
    SingleInstance instance;
    instance.keep = [&handover](const std::vector<std::filesystem::path>& files) { return handover.keep(files); };
    const SingleInstance::Claim claim = instance.claim(fileArguments);
    // Leaving without running as the instance, the launch says on its
    // terminal what became of its files (and of those not kept, which the
    // running Ostrel has only while it runs).
    const std::int64_t answerSeconds = std::chrono::seconds(SingleInstance::answerLimit).count();
    switch (claim) {
    case SingleInstance::Claim::forwarded:
        if (!fileArguments.empty()) {
            if (const std::string told = handover.told(true, interfaceStrings()); !told.empty())
                tellOnTerminal("", told);
        }
        return 0;
    case SingleInstance::Claim::interrupted:
        if (!fileArguments.empty()) {
            const AppStrings& strings = interfaceStrings();
            tellOnTerminal(strings.text("alert.openPending.interrupted"), handover.told(false, strings));
        }
        return 0;
    case SingleInstance::Claim::delivered: {
        const AppStrings& strings = interfaceStrings();
        if (fileArguments.empty())
            tellOnTerminal(strings.format("alert.openPending.busy", {answerSeconds}), "");
        else
            tellOnTerminal(strings.format("alert.openPending.notAnswered", {answerSeconds}),
                           handover.told(false, strings));
        return 0;
    }
    case SingleInstance::Claim::notTaken:
        handover.takeBack();
        return tellNotOpened(fileArguments);
    case SingleInstance::Claim::owned:
    case SingleInstance::Claim::alone:
        break;
    }
    // The record's leftovers are this instance's once it owns the name; this
    // launch's files that the record does not bring are opened after them.
    const bool ownsTheRecord = claim == SingleInstance::Claim::owned;
    const std::vector<std::filesystem::path> launchFiles =
        SingleInstance::localFiles(SingleInstance::fileUris(fileArguments));
    // The launch's own files are kept as a later launch's are, before any
    // import of them begins: should this run end before they are sessions,
    // the next start imports them.
    if (ownsTheRecord && !launchFiles.empty())
        handover.keep(launchFiles);
    const std::vector<std::filesystem::path> ownFiles = handover.notKept(launchFiles);

    QtMainExecutor executor;
    // One session's reads (the resumption's walk, a re-transcription's
    // metadata, audio probes) and the record of each job's end, never behind
    // a library scan. Before the client: its completions post a job's end
    // here until it goes, and the queue runs them before it goes itself.
    SerialQueue sessionWorker("com.vendrix.ostrel.sessions");
    auto serviceClient = std::make_shared<ServiceClient>(UnixLinkConnector::makeDefault());
    // One per application: the settings and onboarding windows share its transfers.
    ModelDownloadManager::Options downloadOptions;
    downloadOptions.installed = InstalledPackPrewarm(AuxiliaryWindows::prewarmOf(serviceClient));
    ModelDownloadManager modelDownloads(executor, ModelCatalog::modelsRoot(), std::move(downloadOptions));
    SerialQueue worker("com.vendrix.ostrel.library");
    // A library folder's move; quitting waits for a move that runs.
    SerialQueue libraryMover("com.vendrix.ostrel.library-move");
    // Share files of an earlier run (one that crashed, too) go now, and ours
    // at quit; a launch that forwarded to a running one never gets here.
    removeShareFiles();
    const auto defaults = JsonFileUserDefaults::standard();
    AppStrings::setShared(AppStrings::loadBundled(
        AppStrings::chooseLanguage(AppStrings::preferredLanguages(defaults.get(), systemLanguages()))));
    PortalAppearanceProvider appearance;
    const Subscription appearanceInstalled = AppearanceProvider::install(appearance);

    FdoNotificationBackend notificationBackend;
    FreedesktopFileViewer fileViewer;
    QtFilePicker filePicker;
    auto settingsStore = std::make_shared<UserDefaultsSettingsStore>(defaults);
    const auto serviceExec = UnixLinkConnector::serviceExecutable().value_or(std::filesystem::path());
    QtTrayPresenter* tray = nullptr;
    // A tray that starts after us (a panel still coming up at login) gets the
    // item then; one that goes (a panel that crashed) leaves the status window.
    TrayHostWatcher trayHosts;
    trayHosts.onAppeared = [&tray] {
        if (tray)
            tray->hostAppeared();
    };
    trayHosts.onGone = [&tray] {
        if (tray)
            tray->hostGone();
    };
    AppMain* appMainPtr = nullptr;
    // Capture: the sound server connection outlives the capture coordinator
    // and the windows (in the app coordinator), the wiring below outlives both.
    PulseAudioSystem audio;
    PidfdExitWatcher callAppExits;
    LogindSleepWatcher sleepWatcher;
    // Imports hash and copy here, never on the GUI thread.
    SerialQueue importWorker("com.vendrix.ostrel.import");

    // Transcript access owns the editor registry; every relaunch and quit
    // asks its editors with unsaved work first.
    QtClipboard clipboard;
    DesktopShareTargets shareTargets(fileViewer);
    std::unique_ptr<TranscriptAccess> transcripts;
    EditorQuitGuard editorGuard;
    auto guardEditors = [&transcripts, &editorGuard](std::function<void(bool)> done) {
        EditorQuitGuard::Editors editors;
        if (transcripts) {
            for (const auto& [key, editor] : transcripts->transcriptEditors())
                editors.push_back(editor);
        }
        editorGuard.guardQuit(std::move(editors), std::move(done));
    };
    auto relauncherFor = [&appMainPtr, guardEditors](const std::filesystem::path& program) {
        return Relauncher({
            .program = program.string(),
            .pid = long(QCoreApplication::applicationPid()),
            .startDetached = ProgramServices::startDetached,
            .quit = [&appMainPtr] { appMainPtr->requestTerminate(); },
            .guardEditors = guardEditors,
        });
    };
    const std::filesystem::path program = ProgramServices::runningProgram();
    Relauncher relauncher = relauncherFor(program);

    // The one shortcut store: the settings window writes through it and the hotkeys follow its changes.
    ShortcutStore shortcutStore(*defaults);
    // Global shortcuts through this desktop's backend (X11 grabs, the portal,
    // or none); registered at start, before consent.
    HotkeyService hotkeyService;
    // Every window the program shows carries the main menu's items: Ctrl+Q is
    // the orderly quit (editors asked first), Ctrl+, the settings, Ctrl+W closes.
    // Windows made during start come before AppMain's menu: the same model then.
    auto installMainMenu = [&appMainPtr](QWidget& window) {
        const bool built = appMainPtr && !appMainPtr->mainMenu().empty();
        MainMenuActions::install(window,
                                 built ? appMainPtr->mainMenu()
                                       : MainMenu::build(AppStrings::shared(), "Ostrel", std::string(AppMain::settingsAction)),
                                 {.settings = [&appMainPtr] { appMainPtr->openSettingsMenuItem(); },
                                  .quit = [&appMainPtr] { appMainPtr->requestTerminate(); }});
    };
    // The update controller lives longer than the windows: the About tab observes it.
    UpdateController updateController(executor, *defaults, UpdateAlertBox::run);
    // The auxiliary windows.
    XdgAutostartLoginItem loginItem;
    OnboardingPermissions permissions;
    permissions.microphoneAuthorized = [&audio] { return audio.connected(); };
    connectLoginItem(permissions, loginItem, program);
    QtAuxiliaryWindowFactory windowFactory(executor, defaults, permissions, {
        .settingsRoot = SettingsWindowRoot::maker({
            .defaults = defaults,
            .loginItem = &loginItem,
            .program = program,
            .wouldChangeLanguage = [&defaults](const std::string& code) { return LanguageSwitch::wouldChange(*defaults, code); },
            .applyLanguage = [&defaults, &relauncher](const std::string& code) { LanguageSwitch::apply(*defaults, code, relauncher); },
            .mayRelaunch = guardEditors,
            .inputDevices = [&audio] { return ProgramServices::inputDevices(audio); },
            .pickFolder = [] { return ProgramServices::pickLibraryFolder(std::nullopt); },
            .shortcuts = &shortcutStore,
            .home = Paths::home().string(),
            .defaultLibraryRoot = Paths::defaultLibraryRoot(),
            .main = &executor,
            .clipboard = &clipboard,
            .modelDownloads = &modelDownloads,
            .fileViewer = &fileViewer,
            .about = {.checkState = &updateController.checkState,
                      .checkForUpdatesInline = [&updateController] { updateController.checkForUpdatesInline(); }},
        }),
        .helpRoot = HelpView::maker({.main = &executor, .clipboard = &clipboard, .fileViewer = &fileViewer,
                                     .home = Paths::home().string()}),
        .audioDiagnosticsRoot = [&]() -> QWidget* {
            return new AudioDiagnosticsRoot({executor, audio, [&audio] { return audio.connected() ? MicStatus::authorized : MicStatus::notDetermined; },
                                             defaults, ModelCatalog::modelsRoot()});
        },
        .modelDownloads = &modelDownloads,
        .installMainMenu = installMainMenu,
    });

    // Self-update: the controller is the updater's delegate; the dialog follows its model.
    SerialQueue updateWorker("com.vendrix.ostrel.updater");
    HttpUpdateTransport updateTransport;
    Updater updater(executor, updateWorker, updateTransport, UpdaterConfig::fromBuild(), updateController);
    UpdateDialogModel updateDialogModel;
    UpdateDialog updateDialog(updateDialogModel);
    installMainMenu(updateDialog);
    updateDialogModel.onInstall = [&updater] { updater.installFound(); };
    updateDialogModel.onLater = [&updater] { updater.later(); };
    const Subscription updateDialogShown = updateDialogModel.state.observe([&updateDialog](const auto& state) {
        if (state.phase != UpdateDialogModel::Phase::hidden) {
            updateDialog.show();
            updateDialog.raise();
            updateDialog.activateWindow();
        }
    });
    updater.setUserDriver(&updateDialogModel);
    // The new version waits for this process to end before it takes the bus name.
    updater.setRelaunch([&relauncherFor](const std::filesystem::path& installed) { relauncherFor(installed).relaunch(); });

    // The coordinator's seams, all living longer than it.
    ProgramLaunchSteps launchSteps({
        .main = executor,
        .updateController = updateController,
        .updater = updater,
        .shortcuts = shortcutStore,
        .hotkeyBackend = hotkeyService,
        .defaults = *defaults,
        .client = *serviceClient,
        .settings = *settingsStore,
        .serviceExecutable = serviceExec,
    });
    ProgramImports imports(executor, importWorker, fileViewer,
                           [&inbox](const std::filesystem::path& file) { return inbox.settled(file); });
    // Files that went to no import (not media, no consent, the library
    // moving) need nothing more either; the record is written off the loop.
    const auto settleNotTaken = [&inbox, &importWorker](std::vector<std::filesystem::path> files) {
        if (!files.empty())
            importWorker.post([&inbox, files = std::move(files)] {
                for (const auto& file : files)
                    inbox.settled(file);
            });
    };
    ProgramTranscripts transcriptSeam(transcripts);
    ProgramAlerts alerts;
    const DetectionTuning tuning = DetectionTuning::fromUserDefaults(*defaults);
    // Made by the coordinator over its parts; it outlives the coordinator.
    std::unique_ptr<CaptureWiring> captureWiring;
    const CaptureWiring::Environment captureEnvironment{
        .main = executor,
        .worker = worker,
        .clock = WallClock::system(),
        .strings = AppStrings::shared(),
        .makeCapture =
            [&](CaptureCoordinator::Config config, CaptureControl::Callbacks callbacks) {
                auto environment = CaptureCoordinator::liveEnvironment(executor, audio, *defaults, tuning);
                auto live = std::make_unique<LiveCaptureControl>(std::move(config), std::move(environment),
                                                                 std::move(callbacks));
                auto lookup = live->callProcessesLookup(audio);
                return CaptureWiring::MadeCapture{std::move(live), std::move(lookup)};
            },
        .micAccess = [&audio] { return audio.connected() ? CaptureWiring::micAuthorized : 0; },
        .sleep = &sleepWatcher,
        .exits = &callAppExits,
        .tuning = tuning,
    };

    bool quitBeforeLoop = false;
    AppMain appMain({
        .makeCoordinator =
            [&]() {
                auto coordinator = std::make_unique<AppCoordinator>(
                    AppCoordinator::Environment{
                        .main = executor,
                        .worker = worker,
                        .mover = &libraryMover,
                        .sessionWorker = &sessionWorker,
                        .clock = WallClock::system(),
                        .strings = AppStrings::shared(),
                        .defaults = *defaults,
                        .settingsStore = settingsStore,
                        .serviceClient = serviceClient,
                        .notificationBackend = notificationBackend,
                        .fileViewer = fileViewer,
                        .makePresenter =
                            [&tray, &trayHosts, &appMainPtr, &installMainMenu](MenuBarController& menu) {
                                auto presenter = std::make_unique<QtTrayPresenter>(
                                    menu, [&trayHosts] { return trayHosts.present(); });
                                tray = presenter.get();
                                // The status window takes the drops (a tray icon takes none
                                // here), whenever it is made: at start without a tray host,
                                // else at the first left click on the icon.
                                presenter->onStatusWindowMade = [&appMainPtr, &installMainMenu](StatusWindow& window) {
                                    installMainMenu(window);
                                    auto* drop = new StatusItemDropView(&window);
                                    drop->onDrop = [&appMainPtr](const std::vector<std::filesystem::path>& files) {
                                        if (AppCoordinator* c = appMainPtr->coordinator())
                                            c->importOrOnboard(files);
                                    };
                                };
                                return std::unique_ptr<TrayPresenter>(std::move(presenter));
                            },
                        .filePicker = &filePicker,
                        .reduceMotion = [&appearance] { return appearance.reduceMotion(); },
                        .home = Paths::home(),
                        .defaultLibraryRoot = Paths::defaultLibraryRoot(),
                        .cachesRoot = Paths::cacheDir(),
                        .crashLedger = ServiceCrashLedger(Paths::serviceCrashLedger()),
                        .requestQuit = [&appMainPtr] { appMainPtr->requestTerminate(); },
                        .replyToTerminate = [&appMainPtr] { appMainPtr->replyToTerminate(); },
                        .preferredLanguages =
                            [&defaults] { return AppStrings::preferredLanguages(defaults.get(), systemLanguages()); },
                        .pickLibraryFolder = ProgramServices::pickLibraryFolder,
                    },
                    AppCoordinator::Seams{
                        .launch = launchSteps,
                        .imports = imports,
                        .transcripts = transcriptSeam,
                        .alerts = alerts,
                        .makeCapture = [&](const AppCapture::Surroundings& app) -> AppCapture& {
                            captureWiring = std::make_unique<CaptureWiring>(captureEnvironment, app);
                            return *captureWiring;
                        },
                        .windows = windowFactory,
                    });
                AppCoordinator& c = *coordinator;
                EditorWindowServices editorServices;
                editorServices.worker = &worker;
                editorServices.main = &executor;
                editorServices.shareTargets = &shareTargets;
                editorServices.installMainMenu = installMainMenu;
                transcripts = std::make_unique<TranscriptAccess>(TranscriptAccess::Services{
                    .viewer = fileViewer,
                    .clipboard = clipboard,
                    .main = executor,
                    .libraryRoot = [&c] { return c.libraryRoot(); },
                    .makeWindow = TranscriptEditorWindow::factory(editorServices),
                    .makePlayer =
                        [&executor](const std::filesystem::path& audioFile) {
                            return std::make_unique<TranscriptPlayer>(std::make_shared<QtMediaBackend>(), audioFile,
                                                                      executor);
                        },
                    .refreshRecent = [&c] { c.refreshRecent(); },
                });
                return coordinator;
            },
        .terminate =
            [&quitBeforeLoop] {
                // A quit while an alert of the start runs modally, before the
                // loop: exec() would clear the exit request.
                quitBeforeLoop = true;
                QCoreApplication::exit(0);
            },
        .confirmEditorsBeforeQuit = guardEditors,
    });
    appMainPtr = &appMain;
    // The menu's re-transcribe items follow the packs as they come or go.
    const Subscription menuFollowsPacks = modelDownloads.observePacks([&appMain] {
        if (AppCoordinator* c = appMain.coordinator())
            c->menu().refreshModelPacks();
    });

    instance.onOpen = [&appMain, &inbox, &settleNotTaken](const std::vector<std::filesystem::path>& files,
                                                          const std::vector<std::string>& entries) {
        settleNotTaken(appMain.openFiles(inbox.accept(files, entries)));
    };
    // A launch refused while this one quits takes the name once it is free.
    instance.quitting = [&appMain] { return appMain.isTerminating(); };
    // A relaunch (a click in a launcher) always answers with the status window.
    instance.onActivate = [&tray] {
        if (tray)
            tray->showStatusWindow();
    };
    TerminationSignals termination([&appMain](int signal) {
        ostrelLog("app: quit requested by signal " + std::to_string(signal));
        appMain.requestTerminate();
    });

    appMain.applicationDidFinishLaunching(AppStrings::shared());
    // What earlier launches handed over and no instance took (this one's
    // kept files among them), the files of imports an earlier run left
    // unfinished, then this launch's other files: read once the unfinished
    // imports of earlier runs are swept, so that a file one of them made a
    // session of is not imported again. Each file once.
    const AppCoordinator* started = appMain.coordinator();
    imports.sweepEarlierRuns(
        started ? started->libraryRoot() : std::filesystem::path(),
        [&inbox](const std::filesystem::path& file) { return inbox.madeSession(file); },
        [&inbox, &executor, &appMain, &settleNotTaken, ownsTheRecord,
         ownFiles](const std::vector<std::filesystem::path>& unfinished) {
            std::vector<std::filesystem::path> files;
            if (ownsTheRecord)
                files = inbox.takeLeftovers();
            for (const auto* more : {&unfinished, &ownFiles}) {
                for (const auto& file : *more) {
                    if (std::find(files.begin(), files.end(), file) == files.end())
                        files.push_back(file);
                }
            }
            if (!files.empty())
                executor.post([&appMain, &settleNotTaken, files] { settleNotTaken(appMain.openFiles(files)); });
        });

    const int status = quitBeforeLoop ? 0 : QApplication::exec();
    // Calls are refused from here on (the loop that would answer them has
    // ended), and callers wait for the name, which goes last.
    instance.quitting = [] { return true; };
    instance.stopServing();
    // The editors' windows and players go while the loop's objects still exist.
    transcripts.reset();
    // Workers stop and join before the objects their ends would reach go.
    modelDownloads.cancelAll();
    removeShareFiles();
    executor.stop();
    // The handler's end cancels a hash or copy in progress; its worker's
    // steps then end at once.
    imports.end();
    importWorker.sync([] {});
    return status;
}

constexpr const char* noDisplayLine =
    "Ostrel: no display to show the application on (set DISPLAY or WAYLAND_DISPLAY); "
    "Ostrel --screenshot works without one\n";

// Neither a platform chosen nor a display named: Qt would abort with a core dump.
bool displayNamed()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// A display that is named but cannot be opened ends in a fatal message while
// the application object is made: that becomes the same one line and status 2.
// Qt's warnings of that moment are held back and replayed once it stands.
struct PlatformStartGuard {
    static inline QtMessageHandler previous = nullptr;
    static inline std::vector<std::pair<QtMsgType, QString>>* held = nullptr;

    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtFatalMsg) {
            // The user gets one line; the log keeps Qt's own reason and what
            // it said before, so that a failed start can be told apart later.
            if (held)
                for (const auto& [heldType, heldMessage] : *held)
                    ostrelLog("app: before the display failed, Qt said: " + heldMessage.toStdString());
            ostrelLog("app: Qt could not start on the display: " + message.toStdString());
            OstrelLog::shared().syncFor(std::chrono::seconds(2));
            std::fputs(noDisplayLine, stderr);
            std::_Exit(2);
        }
        if (held)
            held->emplace_back(type, message);
        else if (previous)
            previous(type, context, message);
    }
    PlatformStartGuard()
    {
        held = &messages;
        previous = qInstallMessageHandler(handler);
    }
    ~PlatformStartGuard()
    {
        qInstallMessageHandler(previous);
        held = nullptr;
        for (const auto& [type, message] : messages)
            qt_message_output(type, QMessageLogContext(), message);
    }
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

    std::vector<std::pair<QtMsgType, QString>> messages;
};

} // namespace

int main(int argc, char** argv)
{
    // Before Qt starts any thread: every thread inherits the blocked mask and
    // the signals arrive only through the signalfd.
    TerminationSignals::block();

    const bool screenshotMode = wantsScreenshot(argc, argv);
    const bool probeMode = wantsPlayerProbe(argc, argv);
    // Neither mode opens a window.
    if (screenshotMode || probeMode)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QtMediaBackend::preferFFmpeg();

    // As given: QApplication takes some options out (-session, -style, ...).
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Help and the version need no display. Qt's own options (-style ...)
    // leave the list once it stands; without a display it never will.
    if (!screenshotMode && !probeMode) {
        const CommandLine line = CommandLine::parse(arguments);
        if (const auto status = printInformation(line))
            return *status;
        if (line.action == CommandLine::Action::error && !displayNamed())
            return refuse(line);
    }

    if (!screenshotMode && !probeMode && !displayNamed()) {
        std::fputs(noDisplayLine, stderr);
        return 2;
    }

    std::optional<PlatformStartGuard> startGuard(std::in_place);
    QApplication app(argc, argv);
    startGuard.reset();
    QApplication::setApplicationName("Ostrel");
    QGuiApplication::setDesktopFileName("com.vendrix.Ostrel");
    QApplication::setQuitOnLastWindowClosed(false);
    if (screenshotMode)
        return screenshot(arguments);
    if (probeMode)
        return runPlayerProbe(std::vector<std::string>(argv + 1, argv + argc));

    // QApplication took its own options out of argv.
    return runApplication(std::vector<std::string>(argv + 1, argv + argc));
}
