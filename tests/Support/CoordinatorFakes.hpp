// Stand-ins for the coordinator's surroundings, shared by its tests and its
// benchmark (header-only: only targets that link OstrelAppCoordinator include it).
#pragma once

#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/Onboarding/OnboardingStep.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/NotificationBackend.hpp"
#include "OstrelApp/ServiceCrashLedger.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"
#include "OstrelCore/ServiceLink/LinkTransport.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <filesystem>
#include <stdexcept>

namespace ostrel::test {

struct FixedSettingsStore : SettingsStoring {
    OstrelSettings settings = OstrelSettings::defaults();
    bool refusing = false; // as the real store refuses a text that is not UTF-8
    OstrelSettings load() override { return settings; }
    void save(const OstrelSettings& s) override
    {
        if (refusing)
            throw std::invalid_argument("the settings hold text that is not UTF-8");
        settings = s;
    }
};

// Counts connection attempts; never connects.
struct RefusingConnector : LinkConnector {
    std::atomic<int> connects{0};
    std::unique_ptr<LinkChannel> connect(LinkHandlers, std::stop_token) override
    {
        ++connects;
        throw std::runtime_error("no service here");
    }
};

// A notification server that allows everything and shows nothing.
struct QuietBackend : NotificationBackend {
    int statusAsks = 0;
    NotificationAuthorization authorizationStatus() override
    {
        ++statusAsks;
        return NotificationAuthorization::authorized;
    }
    std::set<std::string> capabilities() override { return {"body", "actions"}; }
    bool requestAuthorization() override { return true; }
    bool openSystemSettings() override { return true; }
    void post(const NotificationRequest& request, PostDone done) override
    {
        posted.push_back(request.title + ": " + request.body);
        done(1);
    }
    void close(std::uint32_t) override { }
    // "TITLE: BODY" of each banner posted.
    std::vector<std::string> posted;
};

struct NullPresenter : TrayPresenter {
    void install() override { }
    void showDot(const DotAppearance&) override { }
    void setTooltip(const std::string&) override { }
    void setAccessibilityValue(const std::string&) override { }
};

struct NoViewer : FileViewer {
    void reveal(const std::filesystem::path&) override { }
};

// Every seam of the coordinator over a log: each call appends one line
// (below), and the few a test needs to answer or catch are functions it may
// replace. Windows come from a factory that builds none, so every request
// reaches it: "onboarding STEP [ENGINE]", "settings", "help".
struct LoggingSeams : AppLaunchSteps, AppImports, AppTranscripts, AppAlerts, AppCapture, AppResumption,
                      AuxiliaryWindowFactory {
    using Path = std::filesystem::path;
    std::vector<std::string> log;
    LaunchCheck launchCheck;
    bool agentChanged = false;
    int languageAnswer = 1; // the language alert's "cancel"
    std::function<void(const std::vector<Path>&)> onImport = [this](const std::vector<Path>& files) {
        log.push_back("import " + std::to_string(files.size()));
    };
    // Unset: no capture.
    std::function<std::unique_ptr<CaptureControl>()> makeCapture;

    void registerHotkeys(Hotkeys::Handlers) override { log.push_back("registerHotkeys"); }
    void wireUpdater(UpdaterInputs) override { log.push_back("wireUpdater"); }
    LaunchCheck validateAtLaunch() override
    {
        log.push_back("validateAtLaunch");
        return launchCheck;
    }
    bool registerServiceAgent() override
    {
        log.push_back("registerServiceAgent");
        return agentChanged;
    }
    void pingHelperAfterUpdate(bool prompt) override { log.push_back(std::string("ping ") + (prompt ? "true" : "false")); }

    void createDropHandler(const AppImports::Surroundings&) override { log.push_back("createDropHandler"); }
    void importFiles(const std::vector<Path>& files) override { onImport(files); }
    double audioDuration(const Path&) override { return 0; }

    void copyTranscript(const Path& f) override { log.push_back("copy " + f.string()); }
    void openTranscript(const Path& f) override { log.push_back("open " + f.string()); }
    void openTranscriptEditor(const Path& f) override { log.push_back("editor " + f.string()); }
    void reloadCleanEditor(const Path&) override { }
    std::vector<LibraryFolderChange::OpenEditor> openEditors() override { return {}; }

    void presentAlert(std::string_view title, std::string_view message) override
    {
        log.push_back("alert " + std::string(title) + " " + std::string(message));
    }
    void presentLibraryAlert(const LibraryAlert& alert) override { log.push_back("alert " + alert.messageKey); }
    int runLanguageAlert(const LanguageAlert&) override { return languageAnswer; }

    std::unique_ptr<CaptureControl> setupCapture(const OstrelSettings&) override
    {
        log.push_back("setupCapture");
        return makeCapture ? makeCapture() : nullptr;
    }
    void contextAction() override { log.push_back("contextAction"); }
    void promptYes() override { log.push_back("promptYes"); }
    void promptNo() override { log.push_back("promptNo"); }

    void resumeInterruptedSessions(const Path& root) override { log.push_back("resume " + root.string()); }
    void reTranscribe(const Path& f, std::optional<std::string> e) override
    {
        log.push_back("reTranscribe " + f.string() + (e ? " " + *e : ""));
    }

    std::shared_ptr<AuxiliaryWindow> makeOnboarding(OnboardingWindowArguments arguments) override
    {
        const auto& initial = arguments.initial;
        log.push_back("onboarding " + std::string(OnboardingSteps::name(initial.initialStep)) +
                      (initial.modelIntent ? " " + std::string(EngineKinds::rawValue(*initial.modelIntent)) : ""));
        return nullptr;
    }
    std::shared_ptr<AuxiliaryWindow> makeSettings(SettingsWindowArguments) override
    {
        log.push_back("settings");
        return nullptr;
    }
    std::shared_ptr<AuxiliaryWindow> makeHelp(const Path&) override
    {
        log.push_back("help");
        return nullptr;
    }
    void replaceHelpRoot(AuxiliaryWindow&, const Path&) override { }
    std::shared_ptr<AuxiliaryWindow> makeAudioDiagnostics() override { return nullptr; }
};

// A coordinator's surroundings when only its logic matters: a service that
// never connects, quiet notifications, no file viewer, no tray, the seams
// over one log. The library root is the stored folder and the default; home,
// caches and models sit beside it. A test may point the backend, viewer,
// capture or resumption elsewhere, or change the environment, before it
// makes the coordinator.
struct QuietSurroundings {
    std::shared_ptr<FixedSettingsStore> store = std::make_shared<FixedSettingsStore>();
    std::shared_ptr<RefusingConnector> connector = std::make_shared<RefusingConnector>();
    std::shared_ptr<ServiceClient> client; // a new one for each environment
    QuietBackend backend;
    NoViewer viewer;
    LoggingSeams seams;
    std::vector<std::string>& log = seams.log;
    NotificationBackend* notificationBackend = &backend;
    FileViewer* fileViewer = &viewer;
    // Unset: the logging seams.
    AppCapture::Maker makeCapture = nullptr;
    AppResumption* resumption = nullptr; // the coordinator's own resender

    AppCoordinator::Environment environment(Executor& main, Executor& worker, const WallClock& clock,
                                            const AppStrings& strings, UserDefaults& defaults,
                                            const std::filesystem::path& libraryRoot)
    {
        store->settings.libraryFolderPath = libraryRoot.string();
        client = std::make_shared<ServiceClient>(connector);
        return AppCoordinator::Environment{
            .main = main,
            .worker = worker,
            .clock = clock,
            .strings = strings,
            .defaults = defaults,
            .settingsStore = store,
            .serviceClient = client,
            .notificationBackend = *notificationBackend,
            .fileViewer = *fileViewer,
            .makePresenter = [](MenuBarController&) { return std::make_unique<NullPresenter>(); },
            .home = libraryRoot.parent_path(),
            .defaultLibraryRoot = libraryRoot,
            .cachesRoot = libraryRoot.parent_path() / "cache",
            .crashLedger = ServiceCrashLedger(libraryRoot.parent_path() / "state" / "service-crashes.json"),
            .modelsRoot = libraryRoot.parent_path() / "models",
        };
    }

    AppCoordinator::Seams coordinatorSeams()
    {
        return {
            .launch = seams,
            .imports = seams,
            .transcripts = seams,
            .alerts = seams,
            .makeCapture = makeCapture ? makeCapture
                                       : AppCapture::Maker([this](const AppCapture::Surroundings&) -> AppCapture& {
                                             return seams;
                                         }),
            .windows = seams,
            .resumption = resumption,
        };
    }

    std::unique_ptr<AppCoordinator> make(AppCoordinator::Environment environment)
    {
        return std::make_unique<AppCoordinator>(std::move(environment), coordinatorSeams());
    }
};

} // namespace ostrel::test
