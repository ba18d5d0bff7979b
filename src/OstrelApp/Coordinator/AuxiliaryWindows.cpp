/*
 * Builds the onboarding, settings, help and audio-diagnostics windows through the environment's
 * factory and keeps each in a member, so later calls bring that same window forward instead of
 * building another. Most callbacks handed to the onboarding and settings views hold a weak pointer
 * to self_, a heap box holding this; ifAlive locks it, so once this object is destroyed they
 * answer a fallback value (0, false, nullopt or a root captured at build time). The onboarding
 * prewarm pings the service under a deadline, then reads the engine from the settings on the main
 * executor and asks the service to prewarm it. A library folder chosen from onboarding passes the
 * busy check, the picker, the settings store and applyLibraryFolderChange, in that order.
 */
#include "OstrelApp/Coordinator/AuxiliaryWindows.hpp"

#include "OstrelApp/Coordinator/AppCoordinator.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Notifications.hpp"
#include "OstrelApp/Onboarding/ModelPrepError.hpp"
#include "OstrelApp/TildePath.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Concurrency/WithTimeout.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Settings/EULAAcceptance.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

namespace ostrel {

namespace {

using Weak = std::weak_ptr<AuxiliaryWindows*>;

// Runs `work` on the object while it exists, else answers `otherwise`.
template <class R, class F>
R ifAlive(const Weak& weak, R otherwise, F&& work)
{
    // The locked pointer keeps the box alive only for this call; `work` receives the
    // AuxiliaryWindows itself, reached through two dereferences.
    if (const auto self = weak.lock())
        return work(**self);
    return otherwise;
}

} // namespace

// self_ is the box's sole owner, so its weak handles expire exactly when this object is destroyed.
AuxiliaryWindows::AuxiliaryWindows(Environment environment)
    : env_(std::move(environment))
    , self_(std::make_shared<AuxiliaryWindows*>(this))
{
}

// Members are destroyed in reverse order, so self_, declared last, expires before the windows are
// released.
AuxiliaryWindows::~AuxiliaryWindows() = default;

std::function<void(AuxiliaryWindows::PingReply)> AuxiliaryWindows::pingOf(std::shared_ptr<ServiceClient> client)
{
    // The lambda holds the client by shared pointer, keeping it alive as long as the function is
    // kept.
    return [client](PingReply reply) { client->ping(std::move(reply)); };
}

std::function<void(const std::string&, AuxiliaryWindows::PrewarmReply)>
AuxiliaryWindows::prewarmOf(std::shared_ptr<ServiceClient> client)
{
    return [client](const std::string& engine, PrewarmReply reply) { client->prewarm(engine, std::move(reply)); };
}

// The main executor is captured by reference and must outlive the returned operation and any run
// of it.
AsyncOperation<std::monostate> AuxiliaryWindows::makePrewarm(Executor& main, std::shared_ptr<SettingsStoring> store,
                                                             std::function<void(PingReply)> ping,
                                                             std::function<void(const std::string&, PrewarmReply)> prewarm)
{
    return [&main, store, ping, prewarm](std::stop_token, Completion<std::monostate> completion) {
        // Adapts the callback-style ping into an operation that completes with the reply string or
        // the reported error.
        AsyncOperation<std::string> pingOperation = [ping](std::stop_token, Completion<std::string> done) {
            ping([done](std::string reply, std::exception_ptr error) {
                done(error ? Outcome<std::string>::failure(error) : Outcome<std::string>::success(std::move(reply)));
            });
        };
        withTimeout<std::string>(main, prewarmPingSeconds, std::move(pingOperation),
                                 [&main, store, prewarm, completion](Outcome<std::string> pinged) {
            // Any outcome without a value, whether the ping's own error or what withTimeout
            // delivers after prewarmPingSeconds (30), becomes helperUnavailable; the ping's own
            // error is not passed on.
            if (!pinged.hasValue()) {
                completion(Outcome<std::monostate>::failure(ModelPrepError::helperUnavailable()));
                return;
            }
            // The settings are read on the main thread, whichever thread answered.
            main.post([store, prewarm, completion] {
                // The engine is read when the ping answers, so a choice just stored by
                // applyModelChoice is the one prewarmed.
                const std::string engine(EngineKinds::rawValue(store->load().resolvedEngine()));
                prewarm(engine, [completion](std::exception_ptr error) {
                    // The prewarm's error, if any, is passed through unchanged; success carries an
                    // empty monostate.
                    completion(error ? Outcome<std::monostate>::failure(error)
                                     : Outcome<std::monostate>::success({}));
                });
            });
        });
    };
}

void AuxiliaryWindows::applyModelChoice(SettingsStoring& store, MenuBarController* menu, bool gigaam, bool whisper,
                                        bool russianSystem)
{
    // The engine is GigaAM whenever `gigaam` is set, else Whisper; the language is "auto" only
    // when Whisper is wanted on a non-Russian system. Example: gigaam=true, whisper=true,
    // russianSystem=false stores gigaam with "auto"; all three false stores whisper with "ru". A
    // failing save is not caught here and leaves the menu as it was.
    OstrelSettings settings = store.load();
    settings.sttEngine = std::string(EngineKinds::rawValue(gigaam ? EngineKind::gigaam : EngineKind::whisper));
    settings.language = whisper && !russianSystem ? "auto" : "ru";
    store.save(settings);
    if (menu)
        menu->setLanguage(settings.language);
}

OnboardingCallbacks AuxiliaryWindows::onboardingCallbacks()
{
    const Weak weak = self_;
    OnboardingCallbacks callbacks;
    callbacks.prewarm = makePrewarm(env_.main, env_.store, env_.ping, env_.prewarm);
    // The comma form gives a void call the int result that ifAlive's fallback type needs.
    callbacks.onFinished = [weak] { ifAlive(weak, 0, [](AuxiliaryWindows& w) { return w.finishOnboarding(), 0; }); };
    callbacks.onReactivate = [weak] {
        ifAlive(weak, 0, [](AuxiliaryWindows& w) {
            if (w.onboarding_)
                AppActivation::bringToFrontAfterPolicyChange(w.onboarding_, w.env_.main);
            return 0;
        });
    };
    // Consent is recorded even when the coordinator is gone.
    callbacks.onAcceptEULA = [weak, defaults = env_.defaults, &clock = env_.clock] {
        // The clock is held by reference, so it must outlive the onboarding's callbacks.
        EULAAcceptance::recordAcceptance(*defaults, clock.now());
        ifAlive(weak, 0, [](AuxiliaryWindows& w) {
            // activateFunctionality is optional; without it consent is only recorded.
            if (w.env_.activateFunctionality)
                w.env_.activateFunctionality();
            return 0;
        });
    };
    callbacks.onChooseLibraryFolder = [weak] {
        return ifAlive(weak, std::optional<std::string>(),
                       [](AuxiliaryWindows& w) { return w.chooseLibraryFolderFromOnboarding(); });
    };
    // Holds the store itself rather than this object, so the engine stays readable after the
    // windows object is gone.
    callbacks.resolvedEngine = [store = env_.store] { return store->load().resolvedEngine(); };
    callbacks.onApplyModelChoice = [weak](bool gigaam, bool whisper, bool russian) {
        ifAlive(weak, 0, [&](AuxiliaryWindows& w) {
            applyModelChoice(*w.env_.store, &w.env_.menu, gigaam, whisper, russian);
            return 0;
        });
    };
    return callbacks;
}

void AuxiliaryWindows::showOnboarding(OnboardingStep step, std::optional<EngineKind> modelIntent)
{
    // Applied before the early return, so a repeated request still re-applies the onboarding
    // activation.
    AppActivation::apply(ActivationMoment::onboardingShown);
    if (onboarding_) {
        // The request's step and intent are not applied to a window already built.
        AppActivation::bringToFrontAfterPolicyChange(onboarding_, env_.main);
        return;
    }
    OnboardingWindowArguments arguments;
    arguments.notifications = &env_.notifications;
    arguments.callbacks = onboardingCallbacks();
    // Without a preferredLanguages function the initial values are computed from an empty list.
    const auto languages = env_.preferredLanguages ? env_.preferredLanguages() : std::vector<std::string>{};
    arguments.initial = OnboardingInitialValues::compute(step, modelIntent, env_.defaults, languages, env_.home);
    // The delegate passes the current onboarding_ so windowWillClose can tell it from any other
    // window.
    arguments.onWillClose = [weak = Weak(self_)] {
        ifAlive(weak, 0, [](AuxiliaryWindows& w) { return w.windowWillClose(w.onboarding_.get()), 0; });
    };
    // A null window leaves onboarding_ empty, so the next request tries the factory again.
    onboarding_ = env_.factory.makeOnboarding(std::move(arguments));
    if (onboarding_)
        AppActivation::bringToFrontAfterPolicyChange(onboarding_, env_.main);
}

void AuxiliaryWindows::finishOnboarding()
{
    // A failed write of the done flag is only logged; the window still closes.
    try {
        env_.defaults->set(AppCoordinator::onboardingDoneKey, true);
    } catch (const std::exception& e) {
        ostrelLog(std::string("app: cannot record the finished onboarding: ") + e.what());
    }
    if (onboarding_)
        onboarding_->close();
    // The authorization refresh is posted rather than run, so it happens on a later main-executor
    // turn after the close.
    env_.main.post([weak = Weak(self_)] {
        ifAlive(weak, 0, [](AuxiliaryWindows& w) { return w.env_.notifications.refreshAuthorization(), 0; });
    });
}

std::optional<std::string> AuxiliaryWindows::chooseLibraryFolderFromOnboarding()
{
    // A busy library refuses before the picker opens; nullopt tells the onboarding that nothing
    // was chosen.
    if (const auto busy = env_.libraryBusy ? env_.libraryBusy() : std::nullopt) {
        if (env_.presentLibraryBusyAlert)
            env_.presentLibraryBusyAlert(*busy);
        return std::nullopt;
    }
    if (!env_.pickLibraryFolder)
        return std::nullopt;
    // The picker suggests the Documents folder under the environment's home.
    const auto chosen = env_.pickLibraryFolder(Path(env_.home) / "Documents");
    if (!chosen)
        return std::nullopt;
    // The new path is stored before the change is applied; applyLibraryFolderChange reads it from
    // the settings.
    OstrelSettings settings = env_.store->load();
    settings.libraryFolderPath = chosen->string();
    try {
        env_.store->save(settings);
    } catch (const std::exception& e) {
        ostrelLog(std::string("app: cannot store the library folder: ") + e.what());
        if (env_.presentLibraryFolderUnusable)
            env_.presentLibraryFolderUnusable(*chosen);
        return std::nullopt;
    }
    // A missing or refusing applyLibraryFolderChange answers nullopt as well; the setting saved
    // above is left to that function to handle.
    if (!env_.applyLibraryFolderChange || !env_.applyLibraryFolderChange())
        return std::nullopt;
    return abbreviatingWithTilde(chosen->string(), env_.home);
}

SettingsWindowArguments AuxiliaryWindows::settingsArguments()
{
    const Weak weak = self_;
    SettingsWindowArguments arguments;
    arguments.store = env_.store;
    arguments.onReopenOnboarding = [weak] {
        ifAlive(weak, 0, [](AuxiliaryWindows& w) { return w.showOnboarding(OnboardingStep::welcome, std::nullopt), 0; });
    };
    arguments.onOpenAudioDiagnostics = [weak] {
        ifAlive(weak, 0, [](AuxiliaryWindows& w) { return w.showAudioDiagnostics(), 0; });
    };
    arguments.onOpenOnboardingModelStep = [weak](EngineKind engine) {
        ifAlive(weak, 0, [engine](AuxiliaryWindows& w) { return w.showOnboarding(OnboardingStep::model, engine), 0; });
    };
    arguments.cachesRoot = env_.cachesRoot;
    // builtWith is the root when the arguments were built, answered once this object is gone
    // instead of an empty path.
    arguments.libraryRoot = [weak, builtWith = env_.libraryRoot ? env_.libraryRoot() : Path()] {
        return ifAlive(weak, builtWith, [](AuxiliaryWindows& w) {
            return w.env_.libraryRoot ? w.env_.libraryRoot() : Path();
        });
    };
    arguments.libraryBusy = [weak] {
        return ifAlive(weak, std::optional<LibraryBusy>(), [](AuxiliaryWindows& w) {
            return w.env_.libraryBusy ? w.env_.libraryBusy() : std::nullopt;
        });
    };
    arguments.onLibraryFolderChanged = [weak] {
        return ifAlive(weak, false, [](AuxiliaryWindows& w) {
            return w.env_.applyLibraryFolderChange && w.env_.applyLibraryFolderChange();
        });
    };
    arguments.onLibraryFolderNotStored = [weak](const Path& folder) {
        ifAlive(weak, 0, [&folder](AuxiliaryWindows& w) {
            if (w.env_.presentLibraryFolderUnusable)
                w.env_.presentLibraryFolderUnusable(folder);
            return 0;
        });
    };
    // These three hold Notifications by reference, not weakly, so they keep working after this
    // object is gone only while Notifications lives.
    arguments.notificationsAuthorized = [&notifications = env_.notifications] { return notifications.isAuthorized(); };
    arguments.notificationReach = [&notifications = env_.notifications] { return notifications.reach(); };
    arguments.watchNotificationService = [&notifications = env_.notifications](std::function<void()> changed) {
        return notifications.observeService(std::move(changed));
    };
    arguments.enableNotifications = [weak] {
        ifAlive(weak, 0, [](AuxiliaryWindows& w) { return w.enableNotificationsFromSettings(), 0; });
    };
    return arguments;
}

void AuxiliaryWindows::showSettings()
{
    if (!settings_) {
        // Built once; a null window returns without showing anything, and the next call asks the
        // factory again.
        settings_ = env_.factory.makeSettings(settingsArguments());
        if (!settings_)
            return;
    }
    settings_->bringToFront();
}

void AuxiliaryWindows::showHelp()
{
    // The root is read on every call and handed to an existing window too, so help follows a
    // library folder change.
    const Path root = env_.libraryRoot ? env_.libraryRoot() : Path();
    if (help_)
        env_.factory.replaceHelpRoot(*help_, root);
    else
        help_ = env_.factory.makeHelp(root);
    if (help_)
        help_->bringToFront();
}

void AuxiliaryWindows::showAudioDiagnostics()
{
    if (!diagnostics_) {
        diagnostics_ = env_.factory.makeAudioDiagnostics();
        if (!diagnostics_)
            return;
    }
    diagnostics_->bringToFront();
}

void AuxiliaryWindows::windowWillClose(const AuxiliaryWindow* window)
{
    // The onboarding closing is recognized when the window is the current onboarding_, or when a
    // null window is reported and no onboarding window exists; onboarding_ is kept, since closing
    // only hides it.
    if ((window && window == onboarding_.get()) || (!window && !onboarding_))
        AppActivation::apply(ActivationMoment::onboardingClosed);
}

void AuxiliaryWindows::enableNotificationsFromSettings()
{
    // Only when enableOrOpenSettings answers true and the settings window exists is it brought
    // forward, now and again after notificationRefrontSeconds (0.2).
    if (!env_.notifications.enableOrOpenSettings() || !settings_)
        return;
    settings_->bringToFront();
    env_.main.postAfter(delayFromSeconds(notificationRefrontSeconds), [weak = Weak(self_)] {
        ifAlive(weak, 0, [](AuxiliaryWindows& w) {
            // The delayed step checks exists() again, because the window may have gone in the
            // meantime.
            if (w.settings_ && w.settings_->exists())
                w.settings_->bringToFront();
            return 0;
        });
    });
}

} // namespace ostrel
