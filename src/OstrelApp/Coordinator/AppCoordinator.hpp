// The application's controller, one per run, on the main thread: owns the
// status menu's model, the activity model (what the application is doing,
// shown by the menu), notifications, the service client and the library
// index; runs the start sequence, switches capture on once consent is
// recorded and finishes a recording before the application quits. What other
// areas do is reached through interfaces by concern (AppLaunchSteps,
// AppImports, AppTranscripts, AppAlerts, AppCapture, the window factory),
// given at construction.
#pragma once

#include "OstrelApp/AppActivity.hpp"
#include "OstrelApp/AppNotificationFallback.hpp"
#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/Coordinator/AppAlerts.hpp"
#include "OstrelApp/Coordinator/AppCapture.hpp"
#include "OstrelApp/Coordinator/AppImports.hpp"
#include "OstrelApp/Coordinator/AppLaunchSteps.hpp"
#include "OstrelApp/Coordinator/AppResumption.hpp"
#include "OstrelApp/Coordinator/AppTranscripts.hpp"
#include "OstrelApp/Coordinator/AuxiliaryWindowFactory.hpp"
#include "OstrelApp/Coordinator/AuxiliaryWindows.hpp"
#include "OstrelApp/Coordinator/LanguageChoice.hpp"
#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"
#include "OstrelApp/Coordinator/CaptureControl.hpp"
#include "OstrelApp/Hotkeys.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Notifications.hpp"
#include "OstrelApp/RecentSessionsRefresher.hpp"
#include "OstrelApp/ResendScheduler.hpp"
#include "OstrelApp/ServiceCrashLedger.hpp"
#include "OstrelApp/SessionMetaReader.hpp"
#include "OstrelApp/SessionResender.hpp"
#include "OstrelApp/TranscriptionFlow.hpp"
#include "OstrelApp/TranscriptionMenu.hpp"
#include "OstrelApp/TranscriptionNotifier.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Concurrency/Liveness.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class AppStrings;
class Executor;
class FilePicker;
class FileViewer;
class LibraryIndex;
class NotificationBackend;
class ServiceClient;
class SettingsStoring;
class UserDefaults;
class WallClock;

// The answer to a quit request.
enum class TerminateReply { now, later };

class AppCoordinator {
public:
    using Path = std::filesystem::path;

    static constexpr std::string_view onboardingDoneKey = "com.vendrix.Ostrel.onboardingComplete";
    static constexpr std::string_view prewarmPendingKey = "com.vendrix.Ostrel.prewarmPending";
    // How long a quit waits for a recording to be finished.
    static constexpr double terminateFallbackSeconds = 60;

    // What the program (or a test) provides; everything must outlive the
    // coordinator. makePresenter, settingsStore and serviceClient are required.
    struct Environment {
        Executor& main;   // every operation, callback and task of the coordinator
        Executor& worker; // the library scan
        Executor* mover = nullptr; // a library folder's move (unset: the worker)
        // Reads of single sessions: the resumption's walk, a re-transcription's
        // metadata, audio probes (unset: the worker); apart from the worker,
        // none of them waits for a library scan.
        Executor* sessionWorker = nullptr;
        // The meta.json reads of the resumption and the recent rows, on those
        // workers (unset: the files themselves).
        SessionMetaReader readSessionMeta = nullptr;
        const WallClock& clock;
        const AppStrings& strings;
        UserDefaults& defaults; // the standard defaults (consent, onboarding, prewarm)
        std::shared_ptr<SettingsStoring> settingsStore;
        std::shared_ptr<ServiceClient> serviceClient;
        NotificationBackend& notificationBackend;
        FileViewer& fileViewer;
        // The tray item's view over the coordinator's menu model.
        std::function<std::unique_ptr<TrayPresenter>(MenuBarController& menu)> makePresenter;
        FilePicker* filePicker = nullptr;
        std::function<bool()> reduceMotion = nullptr;
        Path home;               // "~" in the library folder setting
        Path defaultLibraryRoot; // without a library folder setting
        Path cachesRoot;
        // How often the service died running each session (its owner's file).
        ServiceCrashLedger crashLedger;
        std::function<void()> requestQuit = nullptr;      // the menu's Quit: the normal quit path
        std::function<void()> replyToTerminate = nullptr; // the deferred answer: go on quitting
        // The preferred interface languages, the override first.
        std::function<std::vector<std::string>()> preferredLanguages = nullptr;
        std::function<std::optional<Path>(const std::optional<Path>& suggested)> pickLibraryFolder = nullptr;
        std::optional<Path> modelsRoot = {}; // unset: the catalogue's own
    };

    // The other areas, by concern; each must outlive the coordinator.
    struct Seams {
        AppLaunchSteps& launch;
        AppImports& imports;
        AppTranscripts& transcripts;
        AppAlerts& alerts;
        AppCapture::Maker makeCapture; // over the coordinator's parts, at its construction
        AuxiliaryWindowFactory& windows; // onboarding, settings, help, audio diagnostics
        AppResumption* resumption = nullptr; // unset: the coordinator's SessionResender
    };

    // Throws std::invalid_argument when a required part of the environment is missing.
    AppCoordinator(Environment environment, Seams seams);
    ~AppCoordinator();
    AppCoordinator(const AppCoordinator&) = delete;
    AppCoordinator& operator=(const AppCoordinator&) = delete;

    // The library folder setting with a leading "~" or "~/" expanded, else the default.
    static Path resolveLibraryRoot(const OstrelSettings& settings, const Path& home, const Path& defaultRoot);
    // The full model name of the engine the settings choose.
    static std::string activeModelName(const OstrelSettings& settings);

    // The start sequence; once. Its slower work is posted and runs after it returns.
    void start();
    // Capture on (once, and only with consent), then the interrupted sessions.
    void activateFunctionalityIfNeeded();
    // Later while a recording is being finished (the reply comes through
    // replyToTerminate, exactly once); now otherwise. The library's scans
    // stop first, so the workers they hold are free to be joined.
    TerminateReply prepareToTerminate();
    // True from a terminate-later answer on.
    bool awaitingTerminateReply() const { return terminatePending_; }

    // What the global shortcuts do: contextAction runs the context action,
    // openLibrary reveals the current library root (as it is, even when it
    // does not exist). Each does nothing once the coordinator is gone.
    Hotkeys::Handlers hotkeyHandlers();

    // Dropped, picked or opened files: imported with consent, else onboarding.
    // False when they were not handed to the import.
    bool importOrOnboard(const std::vector<Path>& files);
    // Onboarding (the window is the auxiliary windows' own), with the policy switch.
    void showOnboarding(OnboardingStep step, std::optional<std::string> engine);
    void onboardingClosed();
    void showSettings();
    void showHelp();
    void showAudioDiagnostics();
    // The transcription language from the status menu.
    void setLanguage(const std::string& language);
    // The status menu's re-transcribe items (no engine: the settings' own).
    void reTranscribe(const Path& folder, std::optional<std::string> engine);
    // A library move, an unfinished batch, sessions being resent or waiting
    // for the service, or a status other than idle or error.
    bool libraryChangeBlocked() const;
    // The stored library folder applied (moved in the background); false when refused.
    bool applyLibraryFolderChange();
    // The status menu's recent sessions, read again.
    void refreshRecent();
    bool consentRecorded() const;

    MenuBarController& menu() { return menu_; }
    // What the application is doing: capture, the batch, the memory wait.
    AppActivity& activity() { return activity_; }
    Notifications& notifications() { return notifications_; }
    SettingsStoring& settingsStore() { return *settingsStore_; }
    LibraryIndex& index() { return *index_; }
    const Path& libraryRoot() const { return libraryRoot_; }
    const Path& cachesRoot() const { return cachesRoot_; }
    CaptureControl* capture() { return capture_.get(); }
    const std::optional<AppNotificationFallback>& fallback() const { return fallback_; }
    bool helperUpdatedThisLaunch() const { return helperUpdatedThisLaunch_; }
    bool didReplyToTerminate() const { return didReplyToTerminate_; }

    // Every transcription job and the one batch they count into.
    TranscriptionFlow& flow() { return *flow_; }
    // The sessions that wait for the service in this run.
    ResendScheduler& resendScheduler() { return *scheduler_; }
    bool libraryMigrationInFlight = false;

private:
    void wireMenu();
    void wireNotifications();
    void downloadMissingModel(const std::string& engine);
    void replyToTerminateOnce();
    void wireResender();
    // "Cancel Transcription": the batch and the sessions that wait for the
    // service; the recent rows are read again once the cancel is recorded.
    void cancelTranscription();
    // What this run does with a pending session (a recent row's words).
    SessionWork sessionWork(const Path& folder) const;
    void resumeInterruptedSessions(const Path& root);
    void wireLibraryChange();
    AppCapture::Surroundings captureSurroundings();
    // A task that does nothing once the coordinator is gone.
    std::function<void()> guarded(std::function<void()> work) const;

    Environment env_;
    Seams seams_;
    std::shared_ptr<SettingsStoring> settingsStore_;
    std::shared_ptr<ServiceClient> serviceClient_;
    MenuBarController menu_;
    AppActivity activity_{[this](const AppStatus& status) { menu_.setStatus(status); }};
    std::unique_ptr<TrayPresenter> presenter_; // before the menu it shows goes
    Notifications notifications_;
    Path libraryRoot_;
    Path cachesRoot_;
    // Requested by the quit (and the destructor): the index's scans end.
    std::stop_source quitting_;
    std::shared_ptr<LibraryIndex> index_;
    std::unique_ptr<RecentSessionsRefresher> recent_;
    MenuBarTranscriptionMenu transcriptionMenu_{menu_};
    NotificationsTranscriptionNotifier transcriptionNotifier_{notifications_};
    std::unique_ptr<TranscriptionFlow> flow_;
    std::unique_ptr<ResendScheduler> scheduler_;
    std::unique_ptr<SessionResender> resender_;
    std::unique_ptr<LibraryFolderChange> libraryChange_;
    std::unique_ptr<CaptureControl> capture_;
    std::optional<AppNotificationFallback> fallback_;
    AppCapture& captureSeam_; // after what it reaches
    std::unique_ptr<AuxiliaryWindows> windows_;
    bool started_ = false;
    bool functionalityActivated_ = false;
    bool didReplyToTerminate_ = false;
    bool terminatePending_ = false;
    bool helperUpdatedThisLaunch_ = false;
    Liveness life_;
};

} // namespace ostrel
