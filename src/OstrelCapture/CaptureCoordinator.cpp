/*
 * Coordinates call-driven recording on the executor's loop. Monitor events arrive on the monitor's
 * thread and are posted back to handleMonitorEvent, which drives the RecordingState machine
 * through transition; transition also resets the detectors on idle and reports each new state. A
 * detected call opens a session in pre-roll, and the user then confirms it (moving to disk and
 * arming the timed checks), skips it, or lets it time out. A call end enters wind-down under a
 * watchdog. A stop or an expiry hands the session to the finish queue, which closes and finalises
 * the tracks off the loop and posts the outcome to completeFinishing. Deferred work checks a weak
 * pointer to live_, so none of it runs once destruction has begun.
 */
#include "OstrelCapture/CaptureCoordinator.hpp"

#include "OstrelCapture/Session/ActiveSession.hpp"
#include "OstrelCapture/SessionRecovery.hpp"
#include "OstrelCapture/Sources/AudioInputDevices.hpp"
#include "OstrelCapture/Watchdog.hpp"
#include "OstrelCore/Audio/CallAppRegistry.hpp"
#include "OstrelCore/Capture/RecordingErrorKeys.hpp"
#include "OstrelCore/Concurrency/MonotonicClock.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Storage/RandomUUID.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace ostrel {

namespace {

// The sound server asks no permission: the microphone counts as authorised
// (the raw value the log line has always carried for that).
constexpr int micAuthorizedStatus = 3;
// A century: no time setting means more; beyond it a value is nonsense.
constexpr double longestTimeSetting = 100.0 * 365 * 24 * 3600;

// Tuning reaches us unchecked from the user defaults: a value that is not a
// finite number in range counts as 0, so that no conversion is undefined.
double timeSetting(double seconds)
{
    // Example: NaN, -5 or 4e9 (above the century, about 3.15e9 seconds) all give 0, while 90 stays
    // 90.
    return std::isfinite(seconds) && seconds >= 0 && seconds <= longestTimeSetting ? seconds : 0;
}

// Clamps first and then truncates toward zero: 90.9 prints "90", and any invalid value prints "0".
std::string wholeSeconds(double seconds) { return std::to_string(static_cast<int64_t>(timeSetting(seconds))); }

int clampToInt(int64_t value)
{
    // Saturates instead of wrapping: a 64-bit value above the int range becomes the int maximum.
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

template <class F, class... A>
void call(const F& callback, A&&... args)
{
    // An empty callback is skipped, so any shell callback may be left unset.
    if (callback)
        callback(std::forward<A>(args)...);
}

} // namespace

// Holds no data. Only its lifetime matters: weak pointers taken from live_ lock only while the
// coordinator still owns it.
struct CaptureCoordinator::Live {};

// What a finished recording kept, so that its closing report says so.
struct CaptureCoordinator::FinishOutcome {
    // noFiles: no sound reached the tracks; notWritten: sound came but no
    // track could be written.
    enum class Kind { saved, discarded, noFiles, notWritten, failed };
    Kind kind = Kind::noFiles;
    std::optional<fs::path> folder;
    bool incomplete = false; // saved: a track lost audio
    TrackLoss lost;          // notWritten, failed
};

// The micDeviceID lambda captures audio by reference, so audio must stay alive while the
// coordinator can still start sessions.
CaptureCoordinator::Environment CaptureCoordinator::liveEnvironment(Executor& executor, AudioSystem& audio,
                                                                    UserDefaults& defaults, const DetectionTuning& tuning)
{
    return {.executor = executor,
            .clock = MonotonicClock::system(),
            .monitor = CallMonitoring::live(
                std::make_unique<CallActivityMonitor>(tuning, CallActivityMonitor::Environment{audio, defaults})),
            .makeSession = CaptureSession::liveFactory(),
            .micDeviceID = [&audio](const std::string& uid) { return AudioInputDevices::deviceID(audio, uid); }};
}

CaptureCoordinator::CaptureCoordinator(Config config, Environment environment, Callbacks callbacks)
    : config_(std::move(config)),
      callbacks_(std::move(callbacks)),
      executor_(environment.executor),
      clock_(environment.clock),
      wallClock_(environment.wallClock ? *environment.wallClock : WallClock::system()),
      finalize_(environment.finalize ? std::move(environment.finalize) : Finalize(&SessionFinalizer::finalize)),
      localize_(std::move(config_.localize)),
      micDeviceID_(std::move(environment.micDeviceID)),
      timeZoneID_(environment.timeZoneID ? std::move(environment.timeZoneID)
                                         : std::function<std::string()>(&SessionPathBuilder::currentTimeZoneID)),
      watchdog_(std::move(environment.watchdog)),
      finishQueue_(std::move(environment.finishQueue)),
      monitor_(std::move(environment.monitor)),
      makeSession_(std::move(environment.makeSession)),
      live_(std::make_shared<Live>())
{
    // Without an injected watchdog, the coordinator owns both the watchdog and the serial queue it
    // is scheduled on; the destructor drops the watchdog before that queue.
    if (!watchdog_) {
        watchdogQueue_ = std::make_unique<SerialQueue>("com.vendrix.ostrel.watchdog");
        watchdog_ = std::make_shared<Watchdog>(Watchdog::dispatchSchedule(*watchdogQueue_));
    }
    if (!finishQueue_)
        finishQueue_ = std::make_shared<SerialQueue>("com.vendrix.ostrel.capture.finish");
    if (!config_.sessionNameTaken)
        config_.sessionNameTaken = [this](const std::string& name) {
            // A name counts as taken when its folder exists or the check itself fails, so an
            // unreadable library never leads to a name being reused.
            std::error_code ec;
            return fs::exists(libraryDir() / name, ec) || ec;
        };
}

CaptureCoordinator::~CaptureCoordinator()
{
    // Resetting live_ first turns every guarded task, and every weak-checked post made earlier,
    // into a no-op before the monitor and timers are stopped.
    live_.reset();
    monitor_->stop();
    watchdog_->cancel();
    for (auto* task : {&silentSystemCheck_, &consentReminderCheck_, &preRollPromptCheck_, &recordingCeilingCheck_,
                       &recoveryFactsCheck_})
        task->cancel();
    // Only a session still capturing is torn down here; a session in finishing is left to the
    // finish worker, which holds its own reference to it.
    if (session_ && machine_.state() != RecordingState::finishing)
        session_->teardownCapture();
    // A finishing in progress writes its files before the worker is joined.
    finishQueue_.reset();
    // The watchdog goes before watchdogQueue_, because its schedule was built on that queue.
    watchdog_.reset();
    watchdogQueue_.reset();
}

OstrelSettings CaptureCoordinator::settings() const
{
    // A provider, when set, takes precedence, so each call reads the current settings instead of
    // the snapshot in config_.
    return config_.settingsProvider ? config_.settingsProvider() : config_.settings;
}

fs::path CaptureCoordinator::libraryDir() const
{
    return config_.libraryDirProvider ? config_.libraryDirProvider() : config_.libraryDir;
}

std::function<void()> CaptureCoordinator::guarded(std::function<void()> work)
{
    // The weak pointer is checked when the work runs, not when it is scheduled, so a timer that
    // fires after destruction does nothing.
    return [weak = std::weak_ptr<Live>(live_), work = std::move(work)] {
        if (weak.lock())
            work();
    };
}

std::string CaptureCoordinator::localized(std::string_view key, std::optional<std::string_view> argument) const
{
    if (localize_)
        return localize_(key, argument);
    // Without a localiser, the key itself is shown, with the argument after a colon: key "k" with
    // argument "disk full" gives "k: disk full".
    return argument ? std::string(key) + ": " + std::string(*argument) : std::string(key);
}

bool CaptureCoordinator::isWriting() const
{
    const auto state = machine_.state();
    // Pre-roll and finishing do not count as writing, so the timed checks, stop and quit all leave
    // those states alone.
    return state == RecordingState::recording || state == RecordingState::windDown
        || state == RecordingState::recordingManual;
}

// Every accepted event goes through here: idle resets the detectors unless a
// skip asked to keep them, then the shell hears the new state.
bool CaptureCoordinator::transition(RecordingEvent event)
{
    // An event the machine rejects changes nothing, and the shell is not told.
    if (!machine_.handle(event))
        return false;
    if (machine_.state() == RecordingState::idle) {
        // The flag covers one idle arrival only and is cleared as it is used.
        if (suppressNextDetectorReset_)
            suppressNextDetectorReset_ = false;
        else
            monitor_->resetDetector();
    }
    call(callbacks_.onStateChanged, machine_.state());
    return true;
}

void CaptureCoordinator::startMonitoring()
{
    // Recordings a crash interrupted go into the library first (off the loop:
    // a mixdown takes a while).
    if (!config_.cachesDir.empty()) {
        // Settings, library and time zone are read now, on the loop; the worker gets only this
        // copied context.
        SessionRecovery::Context recovery{.cachesDir = config_.cachesDir,
                                          .libraryDir = libraryDir(),
                                          .settings = settings(),
                                          .timeZoneID = timeZoneID_(),
                                          .finalize = finalize_};
        finishQueue_->post([recovery = std::move(recovery)] { SessionRecovery::recoverInterrupted(recovery); });
    }
    // The handler only posts to the executor; the weak check made there drops events that arrive
    // after destruction has begun.
    monitor_->setOnEvent([weak = std::weak_ptr<Live>(live_), executor = &executor_, this](CallDetector::Event event) {
        executor->post([weak, this, event] {
            if (weak.lock())
                handleMonitorEvent(event);
        });
    });
    monitor_->start();
}

void CaptureCoordinator::stopMonitoring() { monitor_->stop(); }

void CaptureCoordinator::handleMonitorEvent(CallDetector::Event event)
{
    const auto state = machine_.state();
    if (event == CallDetector::Event::callEnded) {
        // Any call end clears the skip cooldown, so the next detected start counts as a new call.
        if (skipCooldown_) {
            skipCooldown_ = false;
            ostrelLog("capture: skip cooldown cleared (call ended)");
        }
        if (state == RecordingState::recording) {
            beginWindDown();
        } else if (state == RecordingState::preRoll) {
            ostrelLog("capture: call ended during pre-roll (unconfirmed) -> abandon");
            // A call that ended before the user confirmed is dropped without a cooldown, since the
            // call is over.
            cleanupSession(); // cancels the prompt timeout too
            transition(RecordingEvent::userSkipOrTimeout);
        }
        return;
    }

    if (state == RecordingState::idle) {
        if (!skipCooldown_) {
            beginPreRoll();
            return;
        }
        // A cooldown older than this limit no longer holds. With a limit of 600 and a skip 700 s
        // ago, the start goes through. An invalid limit counts as 0, which expires the cooldown at
        // almost any later start.
        const double limit = timeSetting(config_.tuning.skipCooldownMaxSeconds);
        if (skipCooldownArmedAt_
            && std::chrono::duration<double>(clock_.now() - *skipCooldownArmedAt_).count() > limit) {
            skipCooldown_ = false;
            skipCooldownArmedAt_.reset();
            ostrelLog("capture: skip cooldown expired (" + wholeSeconds(limit) + "s) - treating as a new call");
            beginPreRoll();
            return;
        }
        ostrelLog("capture: call start suppressed (skip cooldown)");
    } else if (state == RecordingState::windDown) {
        // A start during wind-down means the call resumed: the pending expiry is cancelled and
        // recording goes on.
        watchdog_->cancel();
        transition(RecordingEvent::inputActiveAgain);
    }
}

void CaptureCoordinator::beginPreRoll()
{
    if (!transition(RecordingEvent::detected))
        return;
    fromDetectedCall_ = true;
    // Pre-roll is capped at maxPreRollSeconds, and a negative setting becomes 0.
    if (startCaptureSession(std::clamp<int64_t>(settings().preRollSeconds, 0, ActiveSession::maxPreRollSeconds))) {
        armPreRollPromptTimeout();
        call(callbacks_.onCallDetected);
    } else {
        // A session that failed to start leaves pre-roll at once, through the same event a skip
        // uses; the error has already been reported and the session cleaned up.
        transition(RecordingEvent::userSkipOrTimeout);
    }
}

// Returns false only after reporting the failure and cleaning up, so callers only need to back out
// of their state.
bool CaptureCoordinator::startCaptureSession(int64_t preRollSeconds)
{
    ostrelLog("capture: starting session (mic auth=" + std::to_string(micAuthorizedStatus)
              + ", preRoll=" + std::to_string(preRollSeconds) + "s)");
    const auto current = settings();
    std::optional<std::string> device;
    // A chosen microphone that cannot be resolved falls back to the default input instead of
    // failing; without a resolver, every chosen microphone counts as missing.
    if (current.microphoneUID) {
        const auto& uid = *current.microphoneUID;
        device = micDeviceID_ ? micDeviceID_(uid) : std::nullopt;
        if (!device)
            ostrelLog("capture: chosen mic missing (uid=" + uid + ") - using the system default input");
        else
            ostrelLog("capture: binding chosen mic (uid=" + uid + ")");
    }

    const std::string id = randomUUID();
    // The report callback captures this session's id, so reports that arrive from an earlier
    // session are dropped by trackReported.
    sessionSpec_ = {.id = id,
                    .createdAt = wallClock_.now(),
                    .preRollCapacity = static_cast<std::size_t>(
                        ActiveSession::preRollCapacityFor(static_cast<double>(preRollSeconds))),
                    .cachesDir = config_.cachesDir,
                    .bitrateKbps = current.aacBitrateKbps,
                    .onTrackReport = [executor = &executor_, weak = std::weak_ptr<Live>(live_), this,
                                      id](const TrackReport& report) {
                        executor->post([weak, this, id, report] {
                            if (weak.lock())
                                trackReported(id, report);
                        });
                    }};
    // Track fates start fresh for each recording, including the told flags that limit messages to
    // one.
    trackFates_ = {};
    try {
        session_ = makeSession_(sessionSpec_);
        // The monitor attributes the call only in recording mode (what it
        // holds now may be the last call's): the application comes later.
        factsSettings_ = current;
        // The first facts carry no application; refreshRecoveryFacts rewrites them once the
        // monitor attributes the call.
        writeRecoveryFacts(std::nullopt);
        monitor_->setRecording(true);
        recoveryFactsCheck_.cancel();
        recoveryFactsCheck_ = executor_.postAfter(delayFromSeconds(recoveryFactsRefreshSeconds),
                                                  guarded([this] { refreshRecoveryFacts(); }));
        // Capture starts last, after the facts and recording mode are in place; an exception here
        // or in any step above lands in the catch.
        session_->startCapture(device);
    } catch (...) {
        const std::string description = describeException(std::current_exception());
        ostrelLog("capture: startCapture failed: " + description);
        call(callbacks_.onError, localized(RecordingErrorKeys::couldNotStart, description));
        cleanupSession();
        return false;
    }
    return true;
}

// A track of the recording lost audio: the user hears of it now, while the
// call goes on, not when the shortened file is saved; once per recording.
// A track whose file could not open waits for the other's news: when neither
// can be written the recording keeps nothing, and it ends at once with one
// report (the closing one) instead of showing a recording that is none.
// A track that stops writing while the other writes waits a little for the
// other's news too: a full disk stops both within a fragment or two, and a
// recording none of whose tracks can write any longer ends as Stop ends it,
// keeping what was written, with one message saying so.
void CaptureCoordinator::trackReported(const std::string& sessionID, const TrackReport& report)
{
    // Reports are matched to the current session by the id captured when its spec was built.
    if (!session_ || sessionSpec_.id != sessionID)
        return;
    using Fate = TrackFates::Fate;
    auto& fates = trackFates_;
    const bool mic = report.track == TrackReport::Track::mic;
    Fate& fate = mic ? fates.mic : fates.system;
    const Fate other = mic ? fates.system : fates.mic;
    if (report.kind == TrackReport::Kind::opened) {
        fate = Fate::writing;
    } else {
        fate = Fate::unwritable;
        if (report.kind == TrackReport::Kind::lostAudio)
            fates.lostWhileWriting = true;
        // Only the first loss is kept; every later message quotes it as the reason.
        if (!fates.firstLoss)
            fates.firstLoss = report.loss;
    }
    // Nothing is decided until some track has failed, and once stopping has begun no report
    // changes the course.
    if (!fates.firstLoss || fates.stopping)
        return;
    if (fates.mic == Fate::unwritable && fates.system == Fate::unwritable) {
        fates.stopping = true;
        fates.otherTrackNews.cancel();
        fates.otherTrackNews = {};
        // When neither track ever wrote, nothing is said now: told silences tellIncomplete, and
        // the closing notWritten report gives the one message.
        if (!fates.lostWhileWriting) {
            fates.told = true;
            ostrelLog("capture: no track can be written -> stopping the recording: " + fates.firstLoss->detail);
        } else {
            ostrelLog("capture: no track can write any longer -> stopping the recording: " + fates.firstLoss->detail);
            if (!fates.told) {
                fates.told = true;
                // stoppedTold makes completeFinishing report the saved recording as alreadyTold,
                // so the user does not hear of it twice.
                fates.stoppedTold = true;
                call(callbacks_.onError, lossText(RecordingErrorKeys::stopped, *fates.firstLoss));
            }
        }
        stopUnwritableRecording();
        return;
    }
    if (fates.told)
        return;
    // A track lost audio while the other still writes: the message waits otherTrackNewsWait for
    // the other's news, and only one wait is scheduled.
    if (report.kind == TrackReport::Kind::lostAudio && other == Fate::writing && isWriting()) {
        if (!fates.otherTrackNews)
            fates.otherTrackNews = executor_.postAfter(otherTrackNewsWait, guarded([this] { tellIncomplete(); }));
    } else if (fates.lostWhileWriting || fates.mic == Fate::writing || fates.system == Fate::writing) {
        tellIncomplete();
    }
}

void CaptureCoordinator::tellIncomplete()
{
    auto& fates = trackFates_;
    // Clears the spent handle first, so a later report can schedule a new wait.
    fates.otherTrackNews = {};
    // Checked again because the delay can fire after a message was sent or after cleanup has
    // dropped the session.
    if (fates.told || !fates.firstLoss || !session_)
        return;
    fates.told = true;
    ostrelLog("capture: recording incomplete - " + fates.firstLoss->detail);
    call(callbacks_.onError, lossText(RecordingErrorKeys::incomplete, *fates.firstLoss));
}

// Finishing tells the user that nothing was kept, and why. The call it was
// to record goes on: like a skip, its prompt does not come back until it ends.
void CaptureCoordinator::stopUnwritableRecording()
{
    // The cooldown is armed only for a detected call that is still writing, so that call's prompt
    // does not return while it goes on.
    if (isWriting() && fromDetectedCall_)
        armSkipCooldown();
    stopRecording(); // a recording already finishing is told by its closing report
}

std::string CaptureCoordinator::lossText(std::string_view key, const TrackLoss& loss) const
{
    // The reason is localised on its own and then becomes the argument of the message key.
    return localized(key, localized(RecordingErrorKeys::reasonKey(loss.error)));
}

// What finalising needs should this process die mid-recording; into the
// folder the session made (a session without one has nothing to recover).
void CaptureCoordinator::writeRecoveryFacts(const std::optional<CallMonitoring::Attribution>& attribution)
{
    // Without a caches directory there is no session folder. A missing folder, or a failed check
    // for it, also skips the write without a message.
    if (config_.cachesDir.empty())
        return;
    const auto folder = temporaryFolder();
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return;
    // Uses the settings captured at session start, so the facts match what the recording was made
    // with even if the user changes settings.
    const OstrelSettings& current = factsSettings_;
    try {
        SessionRecovery::writeFacts(folder, {.id = sessionSpec_.id,
                                             .createdAt = sessionSpec_.createdAt,
                                             .language = current.language,
                                             .bitrateKbps = sessionSpec_.bitrateKbps,
                                             .minDurationSeconds = current.minCallDurationSeconds,
                                             .libraryDir = libraryDir(),
                                             .appId = attribution ? std::optional(attribution->appId)
                                                                  : std::nullopt,
                                             .appName = attribution ? attribution->name : std::nullopt});
    } catch (const std::exception& failure) {
        // A failed write is only logged; the recording goes on without recovery facts.
        ostrelLog("capture: writing the session's recovery facts FAILED: " + std::string(failure.what()));
    }
}

// Until the call is attributed (or the recording finishes), so that a crash
// keeps the recording's application.
void CaptureCoordinator::refreshRecoveryFacts()
{
    // Clears the spent handle, so an early return below leaves nothing scheduled.
    recoveryFactsCheck_ = {};
    if (!session_ || machine_.state() == RecordingState::finishing)
        return;
    // This query blocks until the monitor answers. With no attribution yet, the check runs again
    // after recoveryFactsRefreshSeconds, and it stops once the facts carry an application.
    if (const auto attribution = monitor_->currentCallAttribution()) {
        writeRecoveryFacts(attribution);
        return;
    }
    recoveryFactsCheck_ = executor_.postAfter(delayFromSeconds(recoveryFactsRefreshSeconds),
                                              guarded([this] { refreshRecoveryFacts(); }));
}

fs::path CaptureCoordinator::temporaryFolder() const
{
    return config_.cachesDir / "sessions" / sessionSpec_.id;
}

void CaptureCoordinator::armPreRollPromptTimeout()
{
    // Re-arming cancels any earlier prompt timer, so only one can fire.
    preRollPromptCheck_.cancel();
    const double timeout = timeSetting(config_.tuning.preRollPromptTimeoutSeconds);
    // An invalid timeout counts as 0. The timer checks the state again because a confirm or skip
    // may have come first, and an unanswered prompt is skipped with the cooldown armed.
    preRollPromptCheck_ = executor_.postAfter(delayFromSeconds(timeout), guarded([this, timeout] {
        if (machine_.state() != RecordingState::preRoll)
            return;
        ostrelLog("capture: pre-roll prompt unanswered for " + wholeSeconds(timeout) + "s -> auto-skip");
        skip(true);
    }));
}

void CaptureCoordinator::skipRecording() { skip(true); }

void CaptureCoordinator::skip(bool armCooldown)
{
    if (machine_.state() != RecordingState::preRoll)
        return;
    if (armCooldown)
        armSkipCooldown();
    // Cleanup comes before the transition, so the idle state is reported only once the session is
    // gone.
    cleanupSession(); // cancels the prompt timeout too
    transition(RecordingEvent::userSkipOrTimeout);
}

void CaptureCoordinator::armSkipCooldown()
{
    skipCooldown_ = true;
    // The time is taken from the monotonic clock, which handleMonitorEvent compares against
    // skipCooldownMaxSeconds.
    skipCooldownArmedAt_ = clock_.now();
    // The call goes on: the detectors must keep knowing it, or its next
    // sample would start it again at once.
    suppressNextDetectorReset_ = true;
}

void CaptureCoordinator::confirmRecording()
{
    if (machine_.state() != RecordingState::preRoll || !session_)
        return;
    if (!transition(RecordingEvent::userConfirm))
        return;
    // Confirming clears any cooldown, so a later skip of another call starts a fresh one.
    skipCooldown_ = false;
    preRollPromptCheck_.cancel();
    preRollPromptCheck_ = {};
    // Audio goes to disk before the checks are armed, so their delays run from the moment the
    // recording is confirmed.
    session_->switchToDisk();
    armRecordingChecks();
}

void CaptureCoordinator::startManual()
{
    // Clears the cooldown even when the state then refuses the start.
    skipCooldown_ = false;
    if (machine_.state() != RecordingState::idle)
        return;
    fromDetectedCall_ = false;
    // The session starts before the transition; if the machine then refuses, the started session
    // is torn down again.
    if (!startCaptureSession(0))
        return;
    if (!transition(RecordingEvent::userStartManual)) {
        cleanupSession();
        return;
    }
    session_->switchToDisk();
    armRecordingChecks();
}

void CaptureCoordinator::armRecordingChecks()
{
    // Each check is armed afresh and tests the state when it fires, since the recording may have
    // stopped by then.
    silentSystemCheck_.cancel();
    silentSystemCheck_ = executor_.postAfter(delayFromSeconds(checkSilentSystemSeconds), guarded([this] {
        if (isWriting() && session_ && !session_->systemAudioDelivered()) {
            ostrelLog("capture: system audio still silent after 90s - notifying");
            call(callbacks_.onSystemSilent);
        }
    }));

    consentReminderCheck_.cancel();
    consentReminderCheck_ = executor_.postAfter(delayFromSeconds(checkConsentReminderSeconds), guarded([this] {
        if (isWriting() && session_ && session_->systemAudioDelivered()) {
            ostrelLog("capture: consent reminder due (recording a remote party)");
            call(callbacks_.onConsentReminderDue);
        }
    }));

    recordingCeilingCheck_.cancel();
    recordingCeilingCheck_ = {};
    // A ceiling of 0, or an invalid one, turns this backstop off.
    const double ceiling = timeSetting(config_.tuning.maxRecordingSeconds);
    if (ceiling <= 0)
        return;
    recordingCeilingCheck_ = executor_.postAfter(delayFromSeconds(ceiling), guarded([this, ceiling] {
        if (!isWriting())
            return;
        ostrelLog("capture: recording hit the " + wholeSeconds(ceiling)
                  + "s ceiling -> finishing (stuck end signal backstop)");
        // The ceiling finishes a recording even in wind-down, so any pending watchdog expiry is
        // cancelled first.
        watchdog_->cancel();
        if (transition(RecordingEvent::userStop))
            finishRecording(nullptr);
    }));
}

void CaptureCoordinator::stopRecording()
{
    // Cancels the watchdog even when nothing is writing, so no expiry outlives a stop.
    watchdog_->cancel();
    if (!isWriting())
        return;
    if (transition(RecordingEvent::userStop))
        finishRecording(nullptr);
}

void CaptureCoordinator::continueRecording()
{
    if (machine_.state() != RecordingState::windDown)
        return;
    watchdog_->cancel();
    transition(RecordingEvent::userContinue);
}

void CaptureCoordinator::inputActiveAgain()
{
    if (machine_.state() != RecordingState::windDown)
        return;
    watchdog_->cancel();
    transition(RecordingEvent::inputActiveAgain);
}

void CaptureCoordinator::beginWindDown()
{
    if (!transition(RecordingEvent::inputQuiet))
        return;
    // Each wind-down starts with no extensions used.
    windDownExtensions_ = 0;
    call(callbacks_.onCallEnded);
    armWatchdog();
}

void CaptureCoordinator::armWatchdog()
{
    // An invalid watchdog setting counts as 0 seconds.
    const double seconds = timeSetting(static_cast<double>(settings().watchdogSeconds));
    // The expiry runs on the watchdog's queue and only hands over.
    watchdog_->arm(seconds, [weak = std::weak_ptr<Live>(live_), executor = &executor_, this] {
        executor->post([weak, this] {
            if (weak.lock())
                watchdogExpired();
        });
    });
}

void CaptureCoordinator::watchdogExpired()
{
    if (machine_.state() != RecordingState::windDown)
        return;
    const int maximum = config_.tuning.maxWindDownExtensions;
    // While the call app still plays output, each expiry re-arms the watchdog, up to
    // maxWindDownExtensions times. With a maximum of 2, the third expiry finishes the recording
    // regardless; a maximum of 0 or less never extends.
    if (windDownExtensions_ < maximum && monitor_->externalCallOutputActive()) {
        ++windDownExtensions_;
        ostrelLog("capture: watchdog extended (" + std::to_string(windDownExtensions_) + "/" + std::to_string(maximum)
                  + ") - the call app still plays output");
        armWatchdog();
        return;
    }
    if (transition(RecordingEvent::watchdogExpired))
        finishRecording(nullptr);
}

void CaptureCoordinator::externalAppTerminated(const std::string& appId)
{
    const auto attribution = monitor_->currentCallAttribution();
    // Only the application the current call is attributed to counts, compared after the terminated
    // id is made canonical.
    if (!attribution || attribution->appId != CallAppRegistry::canonicalAppId(appId))
        return;
    const auto state = machine_.state();
    if (state == RecordingState::windDown) {
        ostrelLog("capture: call app " + attribution->appId + " terminated -> finishing now");
        watchdog_->cancel();
        // Reuses the watchdog-expired event, so the machine finishes the recording as if wind-down
        // had run out.
        if (transition(RecordingEvent::watchdogExpired))
            finishRecording(nullptr);
    } else if (state == RecordingState::recording) {
        ostrelLog("capture: call app " + attribution->appId + " terminated -> wind-down");
        beginWindDown();
    }
}

void CaptureCoordinator::finalizeForQuit(FolderCompletion completion)
{
    watchdog_->cancel();
    // A writing recording hands the completion to finishRecording; every other path answers it
    // here with no folder.
    if (isWriting()) {
        if (transition(RecordingEvent::userStop)) {
            finishRecording(std::move(completion));
            return;
        }
    } else if (machine_.state() == RecordingState::preRoll) {
        skip(true);
    }
    call(completion, std::nullopt);
}

void CaptureCoordinator::finishRecording(FolderCompletion quitCompletion)
{
    // With no session there is nothing to close: the machine moves on at once and the quit
    // completion gets no folder.
    if (!session_) {
        transition(RecordingEvent::fileFinalized);
        call(quitCompletion, std::nullopt);
        return;
    }

    // The temporary folder goes once the tracks are merged: no more facts.
    recoveryFactsCheck_.cancel();
    recoveryFactsCheck_ = {};
    const auto current = settings();
    const std::string base = SessionPathBuilder::folderName(sessionSpec_.createdAt, "call", std::nullopt, timeZoneID_());
    // The folder name is made unique with sessionNameTaken, which also treats a failed existence
    // check as taken.
    const fs::path folder = libraryDir() / SessionPathBuilder::uniqueFolderName(base, config_.sessionNameTaken);
    // Attribution is read now, on the loop, because the worker must not touch the monitor.
    const auto attribution = monitor_->currentCallAttribution();
    SessionFinalizer::MetaInput meta{.id = sessionSpec_.id,
                                     .createdAt = sessionSpec_.createdAt,
                                     .endedAt = wallClock_.now(),
                                     .language = current.language,
                                     .appId = attribution ? std::optional(attribution->appId) : std::nullopt,
                                     .appName = attribution ? attribution->name : std::nullopt,
                                     .bitrateKbps = sessionSpec_.bitrateKbps};
    // Saturates a 64-bit minimum duration to the int range that finalize takes.
    const int minimum = clampToInt(current.minCallDurationSeconds);

    // Closing the tracks and the mixdown take minutes for a long call: they
    // run on the worker, which touches nothing of ours and posts the outcome back.
    const auto temporary = config_.cachesDir.empty() ? fs::path() : temporaryFolder();
    // The lambda holds its own copy of the session pointer and raw this; this is used only inside
    // the weak-checked post back to the executor.
    finishQueue_->post([session = session_, folder, meta = std::move(meta), minimum, finalize = finalize_, temporary,
                        executor = &executor_, weak = std::weak_ptr<Live>(live_), this,
                        quitCompletion = std::move(quitCompletion)]() mutable {
        FinishOutcome outcome;
        try {
            const auto tracks = session->stopAndCloseRecorders();
            meta.incomplete = tracks.incomplete;
            const auto describeTrack = [](const std::optional<fs::path>& file) {
                return (file ? file->filename().string() : std::string("nil")) + " (" + std::to_string(fileSize(file))
                    + "B)";
            };
            ostrelLog("capture: finalize start - mic=" + describeTrack(tracks.mic)
                      + ", system=" + describeTrack(tracks.system) + (tracks.incomplete ? ", incomplete" : ""));
            // No files plus an incomplete flag means sound arrived but could not be written, which
            // is kept apart from a recording that simply produced nothing.
            if (!tracks.mic && !tracks.system && tracks.incomplete) {
                // The tracks had sound to write, but no file could take it.
                ostrelLog("capture: no track could be written - nothing kept: " + tracks.lostReason.detail);
                outcome.kind = FinishOutcome::Kind::notWritten;
                outcome.lost = tracks.lostReason;
            } else if (!tracks.mic && !tracks.system) {
                ostrelLog("capture: recorders produced no output files");
                outcome.kind = FinishOutcome::Kind::noFiles;
            } else if (auto saved = finalize(tracks.mic, tracks.system, folder, meta, minimum)) {
                outcome.kind = FinishOutcome::Kind::saved;
                outcome.folder = std::move(saved);
                outcome.incomplete = tracks.incomplete;
            } else {
                ostrelLog("capture: session discarded (below minimum " + std::to_string(minimum) + "s)");
                outcome.kind = FinishOutcome::Kind::discarded;
            }
            // The tracks are merged or gone: so is what would recover them.
            if (!temporary.empty()) {
                std::error_code error;
                fs::remove_all(temporary, error);
                if (error)
                    ostrelLog("capture: removing the temporary session folder FAILED: " + error.message());
            }
        } catch (const std::exception& failure) {
            outcome.kind = FinishOutcome::Kind::failed;
            outcome.lost = TrackLoss::of(failure);
            ostrelLog("capture: finalize FAILED: " + outcome.lost.detail);
        } catch (...) {
            outcome.kind = FinishOutcome::Kind::failed;
            outcome.lost = {describeException(std::current_exception())};
            ostrelLog("capture: finalize FAILED: " + outcome.lost.detail);
        }
        session.reset(); // the main loop owns the session again: it is torn down and dropped there
        // The outcome is handled on the loop, and only while the coordinator still lives.
        executor->post([weak, this, outcome = std::move(outcome), quitCompletion] {
            if (weak.lock())
                completeFinishing(outcome, quitCompletion);
        });
    });
}

// Strict order on every outcome: the error, clean-up, the report, then idle.
void CaptureCoordinator::completeFinishing(const FinishOutcome& outcome, const FolderCompletion& quitCompletion)
{
    // Saved and discarded outcomes carry no error message.
    if (outcome.kind == FinishOutcome::Kind::noFiles)
        call(callbacks_.onError, localized(RecordingErrorKeys::noAudio));
    else if (outcome.kind == FinishOutcome::Kind::notWritten)
        call(callbacks_.onError, lossText(RecordingErrorKeys::notWritten, outcome.lost));
    else if (outcome.kind == FinishOutcome::Kind::failed)
        call(callbacks_.onError, lossText(RecordingErrorKeys::couldNotSave, outcome.lost));
    // stoppedTold comes first: a recording already stopped with its own message is not reported
    // again as incomplete.
    const auto saved = trackFates_.stoppedTold ? SavedRecording::alreadyTold
                       : outcome.incomplete    ? SavedRecording::incomplete
                                               : SavedRecording::whole;
    // The session is cleaned up before the report, so the shell never sees a finished recording
    // while capture is still torn down.
    cleanupSession();
    // A quit completion replaces onFinalized, so the shell hears of this recording through only
    // one of them.
    if (quitCompletion)
        quitCompletion(outcome.folder);
    else
        call(callbacks_.onFinalized, outcome.folder, saved);
    // Idle comes last and resets the detectors, unless a skip cooldown asked to keep them.
    transition(RecordingEvent::fileFinalized);
}

void CaptureCoordinator::cleanupSession()
{
    // A pending wait for the other track's news is cancelled, so no message arrives for a
    // recording that is gone.
    trackFates_.otherTrackNews.cancel();
    for (auto* task : {&silentSystemCheck_, &consentReminderCheck_, &preRollPromptCheck_, &recordingCeilingCheck_,
                       &recoveryFactsCheck_}) {
        task->cancel();
        *task = {};
    }
    if (session_) {
        session_->teardownCapture();
        session_.reset();
    }
    // Leaves recording mode on every path, including a failed start where session_ may never have
    // been set.
    monitor_->setRecording(false);
}

int64_t CaptureCoordinator::fileSize(const std::optional<fs::path>& file)
{
    // Returns -1 for both a missing file and a size that cannot be read; the value is used only in
    // the finalize log line.
    if (!file)
        return -1;
    std::error_code ec;
    const auto size = fs::file_size(*file, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

} // namespace ostrel
