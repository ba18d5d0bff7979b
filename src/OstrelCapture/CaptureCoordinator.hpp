// Owns the life of one recording: turns the call monitor's events and the
// user's commands into recording-state events, keeps the pre-roll while the
// user decides, runs every time-out of a recording and at the end hands the
// two tracks to the session finaliser. The shell makes exactly one and uses
// it on one executor (the main loop); tests use a manual executor.
#pragma once

#include "OstrelCapture/CallMonitoring.hpp"
#include "OstrelCapture/DetectionTuning.hpp"
#include "OstrelCapture/SessionFinalizer.hpp"
#include "OstrelCapture/Session/CaptureSession.hpp"
#include "OstrelCore/Capture/CaptureCallbacks.hpp"
#include "OstrelCore/Capture/RecordingStateMachine.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class AudioSystem;
class MonotonicClock;
class SerialQueue;
class UserDefaults;
class WallClock;
class Watchdog;

class CaptureCoordinator {
public:
    using FolderCompletion = std::function<void(std::optional<std::filesystem::path> folder)>;
    using Finalize = std::function<std::optional<std::filesystem::path>(
        const std::optional<std::filesystem::path>& mic, const std::optional<std::filesystem::path>& system,
        const std::filesystem::path& into, const SessionFinalizer::MetaInput& meta, int minDurationSeconds)>;
    // The user's text for an "error." key, with its one argument when given.
    using Localize = std::function<std::string(std::string_view key, std::optional<std::string_view> argument)>;

    // What the shell hands over. Settings and the library folder are read
    // afresh at each use through the providers when they are given.
    struct Config {
        OstrelSettings settings = {};
        std::function<OstrelSettings()> settingsProvider = nullptr;
        std::filesystem::path cachesDir = {}; // parent of the temporary "sessions/<id>/"
        std::filesystem::path libraryDir = {};
        std::function<std::filesystem::path()> libraryDirProvider = nullptr;
        // True when a folder of that name exists in the library; null = look there.
        std::function<bool(const std::string& name)> sessionNameTaken = nullptr;
        DetectionTuning tuning = {};
        // The user's texts of RecordingErrorKeys; unset: the key itself, then ": " and the argument.
        Localize localize = nullptr;
    };

    // What it runs on and drives. Null members take the system's.
    struct Environment {
        Executor& executor;          // every operation, callback and timer runs here
        const MonotonicClock& clock; // measures the skip cooldown; agrees with the executor
        std::unique_ptr<CallMonitoring> monitor;
        CaptureSessionFactory makeSession;
        Finalize finalize = nullptr;                    // SessionFinalizer::finalize
        std::shared_ptr<Executor> finishQueue = nullptr; // own worker "com.vendrix.ostrel.capture.finish"
        std::shared_ptr<Watchdog> watchdog = nullptr;    // own, on "com.vendrix.ostrel.watchdog"
        // The device to bind for a stored microphone uid; nothing = not present.
        std::function<std::optional<std::string>(const std::string& uid)> micDeviceID = nullptr;
        const WallClock* wallClock = nullptr;         // session times
        std::function<std::string()> timeZoneID = nullptr; // folder names; the machine's zone
    };

    // The system's: the call monitor on `audio` (its statistics in
    // `defaults`), active sessions on the default sound server, the
    // finaliser. `audio` and `defaults` must outlive the coordinator.
    static Environment liveEnvironment(Executor& executor, AudioSystem& audio, UserDefaults& defaults,
                                       const DetectionTuning& tuning);

    // The reports to the shell, each on the executor; given once, here.
    using Callbacks = CaptureCallbacks;

    CaptureCoordinator(Config config, Environment environment, Callbacks callbacks);
    // Stops the monitor, withdraws every timer and waits for a finishing in
    // progress to write its files; its outcome is then reported to no one.
    ~CaptureCoordinator();
    CaptureCoordinator(const CaptureCoordinator&) = delete;
    CaptureCoordinator& operator=(const CaptureCoordinator&) = delete;

    void startMonitoring();
    void stopMonitoring();
    void confirmRecording();
    void skipRecording();
    void startManual();
    void stopRecording();
    void continueRecording();
    void inputActiveAgain();
    void externalAppTerminated(const std::string& appId);
    // Finishes or drops the current recording before the application quits;
    // the completion gets the folder or nothing (in place of onFinalized).
    void finalizeForQuit(FolderCompletion completion);

    RecordingStateMachine& machine() { return machine_; }
    const RecordingStateMachine& machine() const { return machine_; }

    // The file's size in bytes, or -1 when it cannot be read.
    static int64_t fileSize(const std::optional<std::filesystem::path>& file);

    static constexpr double checkSilentSystemSeconds = 90;
    static constexpr double checkConsentReminderSeconds = 30;
    // How often a session's recovery facts look for the call's application
    // until the monitor has attributed the call.
    static constexpr double recoveryFactsRefreshSeconds = 2;
    // How long a track that stopped writing waits for the other's news
    // before the user hears the recording is incomplete: a full disk stops
    // the other within its next fragment, and then the recording ends, told once.
    static constexpr std::chrono::seconds otherTrackNewsWait{3};

private:
    struct FinishOutcome;
    struct Live;

    OstrelSettings settings() const;
    std::filesystem::path libraryDir() const;

    bool transition(RecordingEvent event);
    void handleMonitorEvent(CallDetector::Event event);
    void beginPreRoll();
    bool startCaptureSession(int64_t preRollSeconds);
    void writeRecoveryFacts(const std::optional<CallMonitoring::Attribution>& attribution);
    void refreshRecoveryFacts();
    std::filesystem::path temporaryFolder() const;
    void armPreRollPromptTimeout();
    void skip(bool armCooldown);
    void armSkipCooldown();
    void armRecordingChecks();
    void beginWindDown();
    void armWatchdog();
    void watchdogExpired();
    void trackReported(const std::string& sessionID, const TrackReport& report);
    void tellIncomplete();
    void stopUnwritableRecording();
    void finishRecording(FolderCompletion quitCompletion);
    void completeFinishing(const FinishOutcome& outcome, const FolderCompletion& quitCompletion);
    void cleanupSession();
    bool isWriting() const;
    // A task for the executor that does nothing once the coordinator is gone.
    std::function<void()> guarded(std::function<void()> work);
    std::string localized(std::string_view key, std::optional<std::string_view> argument = std::nullopt) const;
    // `key` formatted with the loss's reason in the interface's words.
    std::string lossText(std::string_view key, const TrackLoss& loss) const;

    Config config_;
    const Callbacks callbacks_;
    Executor& executor_;
    const MonotonicClock& clock_;
    const WallClock& wallClock_;
    Finalize finalize_;
    Localize localize_;
    std::function<std::optional<std::string>(const std::string&)> micDeviceID_;
    std::function<std::string()> timeZoneID_;

    RecordingStateMachine machine_;
    std::unique_ptr<SerialQueue> watchdogQueue_; // only when the watchdog is our own
    std::shared_ptr<Watchdog> watchdog_;
    std::shared_ptr<Executor> finishQueue_;
    std::unique_ptr<CallMonitoring> monitor_;
    CaptureSessionFactory makeSession_;

    std::shared_ptr<CaptureSession> session_;
    CaptureSession::Spec sessionSpec_;
    TaskHandle silentSystemCheck_;
    TaskHandle consentReminderCheck_;
    TaskHandle preRollPromptCheck_;
    TaskHandle recordingCeilingCheck_;
    TaskHandle recoveryFactsCheck_;
    OstrelSettings factsSettings_; // the settings a session started with, for its recovery facts
    // What this recording's tracks reported, so that the user is told once
    // what it will keep: part of the call, or nothing.
    struct TrackFates {
        enum class Fate { unknown, writing, unwritable };
        Fate mic = Fate::unknown;
        Fate system = Fate::unknown;
        std::optional<TrackLoss> firstLoss;
        bool lostWhileWriting = false;
        bool told = false;
        bool stopping = false;    // no track can write any longer: the recording ends
        bool stoppedTold = false; // ... and the user was told so, with what it keeps
        TaskHandle otherTrackNews; // the incomplete report waits for the other track's news
    };
    TrackFates trackFates_;
    bool fromDetectedCall_ = false; // the recording began with a detected call's prompt
    bool skipCooldown_ = false;
    std::optional<std::chrono::nanoseconds> skipCooldownArmedAt_;
    bool suppressNextDetectorReset_ = false;
    int windDownExtensions_ = 0;

    // Tasks hold this weakly; it dies first in the destructor.
    std::shared_ptr<Live> live_;
};

} // namespace ostrel
