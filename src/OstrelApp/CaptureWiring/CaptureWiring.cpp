/*
 * Connects the capture coordinator to the application. setupCapture builds it with configuration
 * providers and callbacks, each checking the alive_ token so nothing runs after destruction. State
 * reports flow through captureStateChanged, which updates the menu prompt, the activity model,
 * call banners and the sleep inhibitor. It also starts or cancels the watch on the call
 * application's processes, keyed by a generation counter. User actions (context action, prompt
 * answers) and the sleep notice drive the capture from the activity status or the capture state.
 */
#include "OstrelApp/CaptureWiring/CaptureWiring.hpp"

#include "OstrelApp/AppActivity.hpp"
#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/Notifications.hpp"
#include "OstrelApp/SystemLog.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"

#include <exception>
#include <stdexcept>
#include <system_error>

namespace ostrel {

namespace {

bool holdsRecording(RecordingState state)
{
    return state == RecordingState::recording || state == RecordingState::recordingManual ||
           state == RecordingState::windDown;
}

// pre-roll and every state with a recording: worth delaying a sleep for.
bool wantsInhibitor(RecordingState state) { return state == RecordingState::preRoll || holdsRecording(state); }

// Throws on the first unset function in the listed order, before any member is initialized.
const AppCapture::Surroundings& complete(const AppCapture::Surroundings& app)
{
    const std::pair<bool, const char*> parts[] = {
        {bool(app.libraryRoot), "libraryRoot"},
        {bool(app.capture), "capture"},
        {bool(app.consentRecorded), "consentRecorded"},
        {bool(app.showWelcome), "showWelcome"},
        {bool(app.cancelTranscription), "cancelTranscription"},
        {bool(app.sessionFinalized), "sessionFinalized"},
    };
    for (const auto& [set, name] : parts)
        if (!set)
            throw std::invalid_argument(std::string("CaptureWiring: the application's ") + name + " is required");
    return app;
}

} // namespace

CaptureWiring::CaptureWiring(Environment environment, AppCapture::Surroundings app)
    : env_(std::move(environment))
    , app_(complete(app))
{
}

CaptureWiring::~CaptureWiring()
{
    // Reset first so every pending guarded or alive-checked callback becomes a no-op. The exit
    // watch, sleep hook and inhibitor are then released, so none of them points back at this
    // object.
    alive_.reset();
    if (env_.exits)
        env_.exits->cancel();
    if (env_.sleep) {
        env_.sleep->setOnWillSleep(nullptr);
        env_.sleep->setInhibitorWanted(false);
    }
}

// The task holds only a weak reference to alive_, so it skips its work once the wiring is
// destroyed.
std::function<void()> CaptureWiring::guarded(std::function<void()> work) const
{
    return [alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
        if (alive.lock())
            work();
    };
}

CaptureControl* CaptureWiring::capture() const { return app_.capture(); }

std::unique_ptr<CaptureControl> CaptureWiring::setupCapture(const OstrelSettings& settings)
{
    const std::weak_ptr<int> alive = alive_;
    const AppCapture::Surroundings& app = app_;
    CaptureCoordinator::Config config;
    config.settings = settings;
    // Reads the live settings while the wiring lives and falls back to the settings passed to
    // setupCapture afterwards. The library root providers below follow the same rule with the root
    // captured at setup.
    config.settingsProvider = [&store = app.settings, alive, fallback = settings] {
        return alive.lock() ? store.load() : fallback;
    };
    config.cachesDir = app.cachesRoot;
    config.libraryDir = app.libraryRoot();
    config.libraryDirProvider = [root = app.libraryRoot, alive, fallback = app.libraryRoot()] {
        return alive.lock() ? root() : fallback;
    };
    config.sessionNameTaken = [root = app.libraryRoot, alive, fallback = app.libraryRoot()](const std::string& name) {
        std::error_code error;
        // The error_code overload reports false on a filesystem error, so an unreadable path
        // counts as a free name.
        return std::filesystem::exists((alive.lock() ? root() : fallback) / name, error);
    };
    config.tuning = env_.tuning;
    config.localize = localizer(env_.strings);

    CaptureControl::Callbacks callbacks;
    callbacks.onStateChanged = [this, alive](RecordingState state) {
        if (alive.lock())
            captureStateChanged(state);
    };
    callbacks.onCallDetected = [this, alive] {
        if (alive.lock() && app_.fallback)
            app_.fallback->callDetected();
    };
    callbacks.onCallEnded = [this, alive] {
        if (alive.lock() && app_.fallback)
            app_.fallback->callEnded();
    };
    callbacks.onFinalized = [this, alive](std::optional<std::filesystem::path> folder, SavedRecording saved) {
        if (alive.lock())
            app_.sessionFinalized(std::move(folder), saved);
    };
    callbacks.onError = [this, alive](const std::string& text) {
        if (!alive.lock())
            return;
        SystemLog::write("Ostrel: capture/recording error: " + text);
        app_.notifications.postRecordingError(text);
    };
    callbacks.onSystemSilent = [this, alive] {
        if (alive.lock())
            app_.notifications.postSystemAudioSilent();
    };
    callbacks.onConsentReminderDue = [this, alive] {
        // The current settings are read each time, so turning the reminder off takes effect
        // without rebuilding the capture.
        if (alive.lock() && app_.settings.load().recordingConsentReminder)
            app_.notifications.postRecordingConsentReminder();
    };
    MadeCapture made = env_.makeCapture(std::move(config), std::move(callbacks));
    std::unique_ptr<CaptureControl> capture = std::move(made.control);
    // Without a control nothing is monitored, no lookup is kept and the sleep hook stays unset.
    if (!capture)
        return nullptr;
    // Stored before monitoring starts, because watchCallProcesses returns early while lookup_ is
    // empty.
    lookup_ = std::move(made.callProcesses);
    capture->startMonitoring();

    if (env_.sleep)
        env_.sleep->setOnWillSleep([this, alive] {
            if (alive.lock())
                systemWillSleep();
        });
    return capture;
}

CaptureCoordinator::Localize CaptureWiring::localizer(const AppStrings& strings)
{
    return [&strings](std::string_view key, std::optional<std::string_view> argument) {
        // The argument becomes a single text argument, so a "%@" in the pattern receives it.
        return argument ? strings.format(key, {std::string(*argument)}) : strings.text(key);
    };
}

void CaptureWiring::captureStateChanged(RecordingState state)
{
    const RecordingState previous = lastState_;
    lastState_ = state;
    // The prompt is cleared on idle and on entering a recording, but kept through preRoll,
    // windDown and finishing, where it may still be answered.
    if (state == RecordingState::idle || state == RecordingState::recording ||
        state == RecordingState::recordingManual)
        app_.menu.setPrompt(MenuPrompt::none);
    app_.activity.captureChanged(state, env_.clock.now());

    // A banner's buttons no longer act once its phase is over.
    if (previous == RecordingState::preRoll && state != RecordingState::preRoll)
        app_.notifications.withdrawCallPrompt(NotificationCategory::callDetected);
    if (previous == RecordingState::windDown && state != RecordingState::windDown)
        app_.notifications.withdrawCallPrompt(NotificationCategory::callEnded);

    if (env_.sleep)
        env_.sleep->setInhibitorWanted(wantsInhibitor(state));

    // Moving between recording, recordingManual and windDown keeps one watch. Leaving those states
    // bumps the generation, so in-flight lookups and exit reports from that recording are ignored.
    if (holdsRecording(state) && !holdsRecording(previous))
        watchCallProcesses();
    else if (!holdsRecording(state) && holdsRecording(previous)) {
        ++exitWatchGeneration_;
        if (env_.exits)
            env_.exits->cancel();
    }
}

void CaptureWiring::watchCallProcesses()
{
    if (!env_.exits || !lookup_)
        return;
    // Each new watch takes a fresh generation, which invalidates any lookup still queued from an
    // earlier one.
    lookUpCallProcesses(++exitWatchGeneration_, 1);
}

void CaptureWiring::lookUpCallProcesses(int generation, int attempt)
{
    // The lookup asks the sound server and blocks: off the main thread, with
    // nothing of this object but the answer's way back.
    env_.worker.post([lookup = lookup_, &main = env_.main, this, alive = std::weak_ptr<int>(alive_), generation,
                      attempt] {
        std::optional<CallProcesses> found;
        try {
            found = lookup();
        } catch (const std::exception& error) { // a worker's task must not throw
            ostrelLog(std::string("capture: call app lookup failed: ") + error.what());
        }
        // mutable lets the found processes be moved into armExitWatch.
        main.post([this, alive, generation, attempt, found = std::move(found)]() mutable {
            // A reply is dropped if the wiring is gone, a newer watch has started, or the
            // recording has ended meanwhile.
            if (!alive.lock() || generation != exitWatchGeneration_ || !holdsRecording(lastState_))
                return;
            if (found && !found->pids.empty()) {
                armExitWatch(generation, std::move(*found));
                return;
            }
            // Attempts count from 1, so with 30 attempts one second apart the lookup keeps trying
            // for about 29 seconds after the first failure.
            if (attempt >= lookupAttempts) {
                ostrelLog("capture: no call app processes to watch");
                return;
            }
            env_.main.postAfter(lookupRetryDelay, guarded([this, generation, attempt] {
                if (generation == exitWatchGeneration_ && holdsRecording(lastState_))
                    lookUpCallProcesses(generation, attempt + 1);
            }));
        });
    });
}

void CaptureWiring::armExitWatch(int generation, CallProcesses found)
{
    ostrelLog("capture: watching " + std::to_string(found.pids.size()) + " process(es) of " + found.appId);
    // A report from an older generation is ignored. The termination is posted to the main executor
    // instead of reaching the capture from inside the watcher's callback.
    env_.exits->watch(std::move(found.pids), guarded([this, generation, appId = found.appId] {
        if (generation != exitWatchGeneration_)
            return;
        ostrelLog("capture: the processes of " + appId + " have exited");
        env_.main.post(guarded([this, appId] {
            if (CaptureControl* c = capture())
                c->externalAppTerminated(appId);
        }));
    }));
}

void CaptureWiring::contextAction()
{
    // Consent comes first and an active transcription second; only then does the capture state
    // choose the action.
    if (!app_.consentRecorded()) {
        app_.showWelcome();
        return;
    }
    if (app_.activity.showsTranscription()) {
        ostrelLog("capture: context action -> cancel transcription");
        app_.cancelTranscription();
        return;
    }
    CaptureControl* control = capture();
    if (!control)
        return;
    switch (control->state()) {
    case RecordingState::idle: {
        ostrelLog("capture: context action -> start recording");
        // An unset micAccess yields 0, which never equals micAuthorized, so the welcome flow is
        // shown instead of recording.
        const int access = env_.micAccess ? env_.micAccess() : 0;
        if (access == micAuthorized) {
            control->startManual();
            return;
        }
        SystemLog::write("Ostrel: mic not authorized (status " + std::to_string(access) +
                         "); opening onboarding instead of recording");
        app_.showWelcome();
        return;
    }
    case RecordingState::preRoll: control->confirmRecording(); return;
    case RecordingState::recording:
    case RecordingState::windDown:
    case RecordingState::recordingManual: control->stopRecording(); return;
    case RecordingState::finishing: return;
    }
}

void CaptureWiring::promptYes()
{
    // Decides by the activity model's status, not the capture state. The prompt is cleared even
    // when there is no capture or the status matches nothing.
    const AppStatus::Case status = app_.activity.status().kind;
    if (CaptureControl* control = capture()) {
        if (status == AppStatus::Case::preRoll)
            control->confirmRecording();
        else if (status == AppStatus::Case::recording || status == AppStatus::Case::windDown)
            control->stopRecording();
    }
    app_.menu.setPrompt(MenuPrompt::none);
}

void CaptureWiring::promptNo()
{
    const AppStatus::Case status = app_.activity.status().kind;
    if (CaptureControl* control = capture()) {
        // A plain recording has no "no" action here; only preRoll and windDown react.
        if (status == AppStatus::Case::preRoll)
            control->skipRecording();
        else if (status == AppStatus::Case::windDown)
            control->continueRecording();
    }
    app_.menu.setPrompt(MenuPrompt::none);
}

void CaptureWiring::systemWillSleep()
{
    // Posted rather than run inside the sleep notice. The state is read again when the task runs,
    // so a recording that ended in between is left alone.
    env_.main.post(guarded([this] {
        CaptureControl* control = capture();
        if (!control)
            return;
        const RecordingState state = control->state();
        if (holdsRecording(state)) {
            ostrelLog("capture: system sleep -> finalizing the recording");
            control->stopRecording();
        } else if (state == RecordingState::preRoll) {
            ostrelLog("capture: system sleep -> abandoning the pre-roll prompt");
            control->skipRecording();
        }
    }));
}

} // namespace ostrel
