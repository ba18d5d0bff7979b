/*
 * Builds and drives the application's top level. The constructor refuses a missing required part,
 * then makes the menu, presenter, notifications, library index, capture seam, recent-rows
 * refresher, transcription flow, resend scheduler, resender, library folder change and auxiliary
 * windows, wiring them with callbacks that capture this. start() installs the tray and its
 * callbacks, posts the launch scan, validates the launch and, once consent is recorded, builds
 * capture. libraryRoot_, index_, activity_ and capture_ are shared through those callbacks.
 * Quitting goes through prepareToTerminate, which can defer the reply until a recording is
 * finalized or a timeout passes.
 */
#include "OstrelApp/Coordinator/AppCoordinator.hpp"

#include "OstrelApp/AppActivation.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/EngineKind.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"

#include <chrono>
#include <stdexcept>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// A required part of the environment, or the reason it is refused.
template <class T>
T& required(T& part, const char* name)
{
    // Works for any part testable as a bool (a pointer or a std::function). It returns the same
    // reference so it can sit inside an initialiser.
    if (!part)
        throw std::invalid_argument(std::string("AppCoordinator: the environment's ") + name + " is required");
    return part;
}

} // namespace

// These initialisers read env_ and seams_, and libraryRoot_ reads settingsStore_. They depend on
// the members being declared in the order listed here.
AppCoordinator::AppCoordinator(Environment environment, Seams seams)
    : env_(std::move(environment))
    , seams_(seams)
    , settingsStore_(required(env_.settingsStore, "settingsStore"))
    , serviceClient_(required(env_.serviceClient, "serviceClient"))
    , menu_(env_.strings, env_.clock, env_.main, env_.reduceMotion)
    , presenter_(required(env_.makePresenter, "makePresenter")(menu_))
    , notifications_(env_.strings, env_.notificationBackend)
    , libraryRoot_(resolveLibraryRoot(settingsStore_->load(), env_.home, env_.defaultLibraryRoot))
    , cachesRoot_(env_.cachesRoot)
    , index_(std::make_shared<LibraryIndex>(libraryRoot_, LibraryIndex::listFolder, quitting_.get_token()))
    , captureSeam_(required(seams_.makeCapture, "makeCapture")(captureSurroundings()))
{
    recent_ = std::make_unique<RecentSessionsRefresher>(
        index_, env_.strings, env_.main, env_.worker,
        [this](std::vector<RecentRow> rows) { menu_.setRecent(std::move(rows)); }, env_.readSessionMeta);
    // resendWhenServiceAnswers reads scheduler_ only when called; scheduler_ itself is created
    // later by wireResender.
    flow_ = std::make_unique<TranscriptionFlow>(TranscriptionFlow::Dependencies{
        .main = env_.main,
        .worker = env_.worker,
        .client = *serviceClient_,
        .settings = *settingsStore_,
        .index = index_,
        .menu = transcriptionMenu_,
        .notifier = transcriptionNotifier_,
        .strings = env_.strings,
        .refreshRecent = [this] { recent_->refreshRecent(); },
        .audioDuration = [&imports = seams_.imports](const Path& source) { return imports.audioDuration(source); },
        .reloadCleanEditor = [&transcripts = seams_.transcripts](const Path& key) { transcripts.reloadCleanEditor(key); },
        .activity = &activity_,
        .crashLedger = env_.crashLedger,
        .sessionWorker = env_.sessionWorker,
        .resendWhenServiceAnswers = [this](ResendScheduler::Session session) {
            return scheduler_->take(std::move(session));
        },
    });
    menu_.setUserDefaults(&env_.defaults);
    menu_.setFilePicker(env_.filePicker);
    // The scheduler and resender must exist before sessionWork and the library change's callbacks
    // can read them.
    wireResender();
    // The rows' words read the jobs and the waiting sessions, from the first build on.
    menu_.sessionWork = [this](const Path& folder) { return sessionWork(folder); };
    wireLibraryChange();
    windows_ = std::make_unique<AuxiliaryWindows>(AuxiliaryWindows::Environment{
        .main = env_.main,
        .clock = env_.clock,
        // The defaults outlive the coordinator: held without owning.
        .defaults = std::shared_ptr<UserDefaults>(std::shared_ptr<UserDefaults>(), &env_.defaults),
        .store = settingsStore_,
        .notifications = notifications_,
        .menu = menu_,
        .factory = seams_.windows,
        .ping = AuxiliaryWindows::pingOf(serviceClient_),
        .prewarm = AuxiliaryWindows::prewarmOf(serviceClient_),
        .preferredLanguages = env_.preferredLanguages,
        .home = env_.home.string(),
        .libraryRoot = [this] { return libraryRoot_; },
        .cachesRoot = cachesRoot_,
        .libraryBusy = [this] { return libraryChange_->libraryBusy(); },
        .applyLibraryFolderChange = [this] { return applyLibraryFolderChange(); },
        .presentLibraryBusyAlert = [this](LibraryBusy reason) { libraryChange_->presentLibraryBusyAlert(reason); },
        .presentLibraryFolderUnusable = [this](const Path& folder) {
            libraryChange_->presentLibraryFolderUnusable(folder);
        },
        .pickLibraryFolder = env_.pickLibraryFolder,
        .activateFunctionality = [this] { activateFunctionalityIfNeeded(); },
    });
}

// Nothing is undone here: the coordinator lives until the process ends, and
// the capture coordinator's own destructor waits for files being finished.
// A scan still running ends, so the worker that runs it can be joined soon.
AppCoordinator::~AppCoordinator() { quitting_.request_stop(); }

// Unset or "" gives defaultRoot, and "~" gives home. "~/Calls" gives home/"Calls". Anything else,
// "~user/x" included, is used as written.
AppCoordinator::Path AppCoordinator::resolveLibraryRoot(const OstrelSettings& settings, const Path& home,
                                                        const Path& defaultRoot)
{
    const auto& folder = settings.libraryFolderPath;
    if (!folder || folder->empty())
        return defaultRoot;
    if (*folder == "~")
        return home;
    if (folder->rfind("~/", 0) == 0)
        return home / folder->substr(2);
    return Path(*folder);
}

std::string AppCoordinator::activeModelName(const OstrelSettings& settings)
{
    return std::string(EngineKinds::fullModelDisplayName(settings.resolvedEngine()));
}

// Wraps `work` in life_'s token guard. Everything posted to main from here, and each hotkey
// handler, goes through it.
std::function<void()> AppCoordinator::guarded(std::function<void()> work) const
{
    return life_.token().guard(std::move(work));
}

bool AppCoordinator::consentRecorded() const
{
    return EULAAcceptance::isAccepted(env_.defaults);
}

void AppCoordinator::start()
{
    // start() does its work only once; later calls return at once.
    if (started_)
        return;
    started_ = true;

    // 1-3: the tray item, the menu's callbacks, the notification categories and callbacks.
    menu_.install(*presenter_);
    wireMenu();
    notifications_.registerCategories();
    wireNotifications();

    // 4: the memory wait arrives on the client's thread; the flow posts it to main.
    flow_->installMemoryWaitHandler();

    // 5-7: the fallback, the import handler and the roads into it.
    fallback_.emplace(AppNotificationFallback{notifications_, menu_});
    seams_.imports.createDropHandler({
        .settings = *settingsStore_,
        .libraryRoot = [this] { return libraryRoot_; },
        .cachesRoot = cachesRoot_,
        .index = index_,
        .flow = *flow_,
    });
    // Imports arriving from the menu pass the same consent and migration checks as other imports.
    menu_.onImportMedia = [this](const std::vector<Path>& files) { importOrOnboard(files); };
    menu_.onRequireOnboarding = [this] { showOnboarding(OnboardingStep::welcome, std::nullopt); };

    // 8: language and model for the tooltip.
    const OstrelSettings settings = settingsStore_->load();
    menu_.setLanguage(settings.language);
    menu_.setActiveModel(activeModelName(settings));

    // 9
    seams_.launch.registerHotkeys(hotkeyHandlers());

    // 10: permission, the library scan (on the worker) and the recent rows, after start returns.
    env_.main.post(guarded([this] {
        notifications_.refreshAuthorization();
        onWorkerThenMain(
            env_.worker, env_.main, life_.token(),
            [index = index_]() noexcept {
                try {
                    index->rebuild();
                } catch (...) {
                    ostrelLog("library: the launch scan failed: " + describeException(std::current_exception()));
                }
            },
            [this] { recent_->refreshRecent(); });
    }));

    // 11: failures show where the folders are used.
    std::error_code ignored;
    // Errors are ignored here.
    fs::create_directories(libraryRoot_, ignored);
    fs::create_directories(cachesRoot_, ignored);

    // 12-13
    seams_.launch.wireUpdater({
        .menu = menu_,
        .batchUnfinished = [this] { return activity_.batchUnfinished(); },
        .captureState = [this]() -> std::optional<RecordingState> {
            if (capture_)
                return capture_->state();
            return std::nullopt;
        },
    });
    const auto validation = seams_.launch.validateAtLaunch();
    // A failed validation ends start() here: no agent registration, no capture and no onboarding.
    if (!validation.mayContinue)
        return;

    // 14
    const bool agentChanged = seams_.launch.registerServiceAgent();
    // The helper counts as updated when the agent registration changed or the launch follows an
    // update. The pending flag is stored in defaults so the ping can wait for a later launch.
    helperUpdatedThisLaunch_ = agentChanged || validation.followsUpdate;
    flow_->helperUpdatedThisLaunch = helperUpdatedThisLaunch_;
    if (helperUpdatedThisLaunch_)
        env_.defaults.set(prewarmPendingKey, true);

    // 15
    const bool onboardingDone = env_.defaults.boolean(onboardingDoneKey);
    // The ping is posted only once onboarding is done and consent is recorded. The pending flag is
    // not cleared here.
    if (env_.defaults.boolean(prewarmPendingKey) && onboardingDone && consentRecorded()) {
        env_.main.post(guarded([this, followsUpdate = validation.followsUpdate] {
            seams_.launch.pingHelperAfterUpdate(followsUpdate);
        }));
    }

    // 16-17
    activateFunctionalityIfNeeded();
    // Onboarding opens at the welcome step when either onboarding or consent is missing, after any
    // activation above.
    if (!onboardingDone || !consentRecorded())
        showOnboarding(OnboardingStep::welcome, std::nullopt);
}

// Runs only with consent recorded and no capture yet; after it has run once, it never runs again.
void AppCoordinator::activateFunctionalityIfNeeded()
{
    // Once per run: the capture coordinator is never rebuilt.
    if (functionalityActivated_ || capture_ || !consentRecorded())
        return;
    functionalityActivated_ = true;
    // setupCapture may return null. The flag is already set, so that case is never retried.
    capture_ = captureSeam_.setupCapture(settingsStore_->load());
    // Resumption gets the root as it was at activation, posted to run after this call.
    env_.main.post(guarded([this, root = libraryRoot_] { resumeInterruptedSessions(root); }));
}

TerminateReply AppCoordinator::prepareToTerminate()
{
    // A scan of a large library on a slow disk takes minutes and would hold
    // the quit when its worker is joined; it keeps the index it had.
    quitting_.request_stop();
    // A second request while one is pending starts no second finalize.
    if (terminatePending_)
        return TerminateReply::later;
    // Monitoring stops before the state is read.
    if (capture_)
        capture_->stopMonitoring();
    const RecordingState state = capture_ ? capture_->state() : RecordingState::idle;
    // Recording, wind-down and manual recording are finalized before quitting. The reply comes
    // from whichever finishes first, the finalize or the timer; replyToTerminateOnce makes the
    // other a no-op.
    if (state == RecordingState::recording || state == RecordingState::windDown ||
        state == RecordingState::recordingManual) {
        terminatePending_ = true;
        capture_->finalizeForQuit(life_.token().guard([this](std::optional<Path>) {
            // On this path the service client is invalidated only after the recording is
            // finalized.
            serviceClient_->invalidate();
            replyToTerminateOnce();
        }));
        // Seconds as a double become whole nanoseconds by truncation; for example, 2.5 becomes 2
        // 500 000 000 ns.
        env_.main.postAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::duration<double>(terminateFallbackSeconds)),
                            guarded([this] {
                                // The log line appears only when the timer beats the finalize.
                                if (!didReplyToTerminate_)
                                    ostrelLog("app: the recording was not finished in time; quitting");
                                replyToTerminateOnce();
                            }));
        return TerminateReply::later;
    }
    // A pre-roll is skipped. Every other state not handled above quits at once.
    if (state == RecordingState::preRoll)
        capture_->skipRecording();
    // A mixdown still running in `finishing` is waited for when the capture
    // coordinator is destroyed on the normal way out; the session stays
    // pending and is resumed at the next launch.
    serviceClient_->invalidate();
    return TerminateReply::now;
}

void AppCoordinator::replyToTerminateOnce()
{
    // Makes both the finalize callback and the timer reply at most once between them.
    if (didReplyToTerminate_)
        return;
    didReplyToTerminate_ = true;
    if (env_.replyToTerminate)
        env_.replyToTerminate();
}

// Returns true only when the files were handed to the import seam: consent is checked first, then
// a library move.
bool AppCoordinator::importOrOnboard(const std::vector<Path>& files)
{
    if (!consentRecorded()) {
        showOnboarding(OnboardingStep::welcome, std::nullopt);
        return false;
    }
    // A session created while the library moves would be left behind.
    if (libraryMigrationInFlight) {
        libraryChange_->presentLibraryBusyAlert(LibraryBusy::moving);
        return false;
    }
    seams_.imports.importFiles(files);
    return true;
}

void AppCoordinator::showOnboarding(OnboardingStep step, std::optional<std::string> engine)
{
    AppActivation::apply(ActivationMoment::onboardingShown);
    // An engine name fromRawValue does not know is passed as no engine.
    windows_->showOnboarding(step, engine ? EngineKinds::fromRawValue(*engine) : std::nullopt);
}

void AppCoordinator::onboardingClosed()
{
    AppActivation::apply(ActivationMoment::onboardingClosed);
}

void AppCoordinator::showSettings() { windows_->showSettings(); }

void AppCoordinator::showHelp() { windows_->showHelp(); }

void AppCoordinator::showAudioDiagnostics() { windows_->showAudioDiagnostics(); }

void AppCoordinator::setLanguage(const std::string& language)
{
    // Without a models root in the environment, the catalog's default is used.
    LanguageChoice::setLanguage(language, {
        .store = settingsStore_,
        .menu = menu_,
        .modelsRoot = env_.modelsRoot.value_or(ModelCatalog::modelsRoot()),
        .runAlert = [&alerts = seams_.alerts](const LanguageAlert& alert) { return alerts.runLanguageAlert(alert); },
        .showOnboarding = [this](OnboardingStep step, std::optional<EngineKind> engine) {
            // The engine kind is turned back into its raw name for showOnboarding.
            showOnboarding(step, engine ? std::optional<std::string>(EngineKinds::rawValue(*engine)) : std::nullopt);
        },
    });
}

void AppCoordinator::refreshRecent() { recent_->refreshRecent(); }

bool AppCoordinator::libraryChangeBlocked() const
{
    return libraryChange_->libraryChangeBlocked();
}

bool AppCoordinator::applyLibraryFolderChange()
{
    return libraryChange_->applyLibraryFolderChange();
}

void AppCoordinator::wireLibraryChange()
{
    // Without a dedicated mover executor, moves run on the general worker.
    libraryChange_ = std::make_unique<LibraryFolderChange>(LibraryFolderChange::Dependencies{
        .main = env_.main,
        .worker = env_.worker,
        .mover = env_.mover ? *env_.mover : env_.worker,
        .store = *settingsStore_,
        .index = index_,
        .home = env_.home,
        .defaultLibraryRoot = env_.defaultLibraryRoot,
        .libraryRoot = [this] { return libraryRoot_; },
        .setLibraryRoot = [this](const Path& root) { libraryRoot_ = root; },
        .migrationInFlight = libraryMigrationInFlight,
        .batchUnfinished = [this] { return activity_.batchUnfinished(); },
        .activityStatus = [this] { return activity_.status(); },
        .sessionsWaitForService = [this] { return scheduler_->waiting() > 0; },
        .sessionsBeingResent = [this] { return resender_->busy(); },
        .resumingSessions = [this] { return resender_->resumptionRunning(); },
        .openEditors = [&transcripts = seams_.transcripts] { return transcripts.openEditors(); },
        .refreshRecent = [this](std::function<void()> done) { recent_->refreshRecent(std::move(done)); },
        .presentAlert = [&alerts = seams_.alerts](const LibraryAlert& alert) { alerts.presentLibraryAlert(alert); },
    });
}

// Every function captures this. fallback is a reference to fallback_, so it sees the value start()
// sets later.
AppCapture::Surroundings AppCoordinator::captureSurroundings()
{
    return {
        .activity = activity_,
        .menu = menu_,
        .notifications = notifications_,
        .fallback = fallback_,
        .settings = *settingsStore_,
        .cachesRoot = cachesRoot_,
        .libraryRoot = [this] { return libraryRoot_; },
        .capture = [this] { return capture_.get(); },
        .consentRecorded = [this] { return consentRecorded(); },
        .showWelcome = [this] { showOnboarding(OnboardingStep::welcome, std::nullopt); },
        .cancelTranscription = [this] { cancelTranscription(); },
        .sessionFinalized = [this](std::optional<Path> folder, SavedRecording saved) {
            flow_->sessionFinalized(folder, saved);
        },
    };
}

void AppCoordinator::downloadMissingModel(const std::string& engine)
{
    // Engine names that fromRawValue does not know are ignored.
    if (const auto kind = EngineKinds::fromRawValue(engine))
        showOnboarding(OnboardingStep::model, std::string(EngineKinds::rawValue(*kind)));
}

Hotkeys::Handlers AppCoordinator::hotkeyHandlers()
{
    // Hotkey handlers are guarded, unlike the menu's callbacks below.
    return {
        {std::string(ShortcutStore::contextAction), guarded([this] { captureSeam_.contextAction(); })},
        {std::string(ShortcutStore::openLibrary), guarded([this] { env_.fileViewer.reveal(libraryRoot_); })},
    };
}

void AppCoordinator::wireMenu()
{
    // The menu belongs to the coordinator, so its callbacks cannot outlive it.
    menu_.onContextAction = [this] { captureSeam_.contextAction(); };
    menu_.onCancelTranscription = [this] { cancelTranscription(); };
    menu_.onSetLanguage = [this](const std::string& language) { setLanguage(language); };
    menu_.onOpenLibraryFolder = [this] { env_.fileViewer.reveal(libraryRoot_); };
    menu_.onOpenSettings = [this] { showSettings(); };
    menu_.onOpenHelp = [this] { showHelp(); };
    menu_.onRevealSession = [this](const Path& folder) { env_.fileViewer.reveal(folder); };
    menu_.onCopyTranscript = [this](const Path& folder) { seams_.transcripts.copyTranscript(folder); };
    menu_.onOpenTranscript = [this](const Path& folder) { seams_.transcripts.openTranscriptEditor(folder); };
    menu_.onOpenTranscriptExternal = [this](const Path& folder) { seams_.transcripts.openTranscript(folder); };
    menu_.onReTranscribe = [this](const Path& folder) { reTranscribe(folder, std::nullopt); };
    menu_.onReTranscribeEngine = [this](const Path& folder, const std::string& engine) {
        reTranscribe(folder, engine);
    };
    menu_.onDownloadMissingModel = [this](const std::string& engine) { downloadMissingModel(engine); };
    menu_.onQuit = [this] {
        if (env_.requestQuit)
            env_.requestQuit();
    };
    menu_.onPromptYes = [this] { captureSeam_.promptYes(); };
    menu_.onPromptNo = [this] { captureSeam_.promptNo(); };
    menu_.onGrantPermissions = [this] { showOnboarding(OnboardingStep::welcome, std::nullopt); };
    menu_.onMenuOpening = [this] { activity_.menuOpened(); };
}

// Both sides are lexically normalized before comparing. A folder in flight reads as transcribing
// before one waiting for the service.
SessionWork AppCoordinator::sessionWork(const Path& folder) const
{
    const Path key = folder.lexically_normal();
    const auto holds = [&](const std::set<Path>& folders) {
        return std::any_of(folders.begin(), folders.end(),
                           [&](const Path& held) { return held.lexically_normal() == key; });
    };
    if (holds(flow_->foldersInFlight()))
        return SessionWork::transcribing;
    if (holds(scheduler_->folders()))
        return SessionWork::waitingForService;
    // The launch's pass sends every pending session it reaches.
    if (resender_->resumptionRunning())
        return SessionWork::transcribing;
    return SessionWork::none;
}

void AppCoordinator::wireNotifications()
{
    // Notification actions do nothing while no capture exists.
    notifications_.onRecord = [this] {
        if (capture_)
            capture_->confirmRecording();
    };
    notifications_.onSkip = [this] {
        if (capture_)
            capture_->skipRecording();
    };
    notifications_.onStop = [this] {
        if (capture_)
            capture_->stopRecording();
    };
    notifications_.onContinue = [this] {
        if (capture_)
            capture_->continueRecording();
    };
    notifications_.onOpenTranscript = [this](const Path& folder) { seams_.transcripts.openTranscriptEditor(folder); };
    notifications_.onRevealTranscript = [&viewer = env_.fileViewer](const Path& folder) { viewer.reveal(folder); };
    notifications_.onMissingModelTapped = [this](const std::string& engine) { downloadMissingModel(engine); };
}

void AppCoordinator::cancelTranscription()
{
    // Every job the user or the launch asked for ends, at whatever stage:
    // waiting for the service, not yet sent by a pass, probed or sent.
    scheduler_->cancel();
    resender_->cancel();
    flow_->cancelTranscription();
    // The rows read the sessions' records once the cancel's writes, queued
    // on the session worker, are done.
    onWorkerThenMain(env_.sessionWorker ? *env_.sessionWorker : env_.worker, env_.main, life_.token(),
                     []() noexcept {}, [this] { recent_->refreshRecent(); });
}

void AppCoordinator::wireResender()
{
    // The scheduler and resender share one executor: the session worker when given, otherwise the
    // general worker.
    const auto sessionWorker = [this]() -> Executor& { return env_.sessionWorker ? *env_.sessionWorker : env_.worker; };
    scheduler_ = std::make_unique<ResendScheduler>(ResendScheduler::Dependencies{
        .main = env_.main,
        .worker = sessionWorker(),
        .askService =
            [client = serviceClient_](std::function<void(bool)> answer) {
                // The service counts as answering when the ping ends without an error; its reply
                // text is ignored.
                client->ping([answer](const std::string&, std::exception_ptr error) { answer(!error); });
            },
        .sendAgain = [this](std::uint64_t round,
                            std::vector<Path> folders) { resender_->sendAgain(round, std::move(folders)); },
        .waitingChanged = [this](std::int64_t count) { activity_.sessionsWaitingForService(count); },
        // Told as a failure is: the banner and the error status, in the same words.
        .givenUp =
            [this](ResendScheduler::Cause cause, std::int64_t count) {
                const std::string text = ResendScheduler::givenUpText(env_.strings, cause, count);
                notifications_.postTranscriptsPostponed(text);
                activity_.jobFailed(text);
            },
    });
    // The scheduler is made first so the resender can hold its raw pointer as `waiting`.
    resender_ = std::make_unique<SessionResender>(SessionResender::Dependencies{
        .main = env_.main,
        .worker = sessionWorker(),
        .libraryRoot = [this] { return libraryRoot_; },
        .runTranscription =
            [this](const Path& folder, const SessionMeta& meta, const std::string& source,
                   const std::optional<std::string>& engine, SessionResender::Done done,
                   SessionResender::Done recorded) {
                flow_->runTranscription(folder, meta, source, engine, std::move(done), std::move(recorded));
            },
        .foldersInFlight = [this] { return flow_->foldersInFlight(); },
        .cancelCount = [this] { return flow_->generation(); },
        .activityStatus = [this] { return activity_.status(); },
        .consentRecorded = [this] { return consentRecorded(); },
        .libraryMigrationInFlight = [this] { return libraryMigrationInFlight; },
        .showOnboardingWelcome = [this] { showOnboarding(OnboardingStep::welcome, std::nullopt); },
        .runAlert = [&alerts = seams_.alerts](std::string_view title,
                                              std::string_view message) { alerts.presentAlert(title, message); },
        .refreshRecent = [this] { recent_->refreshRecent(); },
        .waiting = scheduler_.get(),
        .readMeta = env_.readSessionMeta,
    });
}

// A resumption seam, when present, takes over from the built-in resender.
void AppCoordinator::resumeInterruptedSessions(const Path& root)
{
    // The resender's pass reads the root when it begins: after a library move, the new one.
    if (seams_.resumption)
        seams_.resumption->resumeInterruptedSessions(root);
    else
        resender_->resumeInterruptedSessions();
}

void AppCoordinator::reTranscribe(const Path& folder, std::optional<std::string> engine)
{
    // A resumption seam, when present, handles re-transcription instead of the resender.
    if (seams_.resumption)
        seams_.resumption->reTranscribe(folder, std::move(engine));
    else
        resender_->reTranscribe(folder, std::move(engine));
}

} // namespace ostrel
