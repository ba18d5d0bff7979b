// The audio diagnostics window's logic: once a second a snapshot of the
// processes that run audio, the verdict and edges of the window's own
// external-microphone detector, the microphone status, the model packs and
// the detection statistics, plus a test of system-audio capture. It only
// observes. The sound server is asked on workers so a stalled server never
// blocks the main thread; everything else runs on the main executor.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelCore/Capture/DetectionStats.hpp"
#include "OstrelCore/Capture/ExternalMicActivityDetector.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelPlatform/Audio/AudioProcessInfo.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class UserDefaults;

// The microphone authorisation values (the capture wiring's 3 = authorised).
namespace MicStatus {
inline constexpr int notDetermined = 0;
inline constexpr int restricted = 1;
inline constexpr int denied = 2;
inline constexpr int authorized = 3;
// "diag.mic.notRequested" ... "diag.mic.granted"; "diag.mic.unknown" for any other value.
std::string_view textKey(int status);
} // namespace MicStatus

// What a holder row is called, first match wins: our own process, the
// process's name, its identifier, its pid ("diag.pidLabel").
struct HolderName {
    enum class Kind { selfApp, processName, identifier, pidLabel };
    Kind kind = Kind::pidLabel;
    std::string text; // the process name or identifier; empty for the keys
    bool operator==(const HolderName&) const = default;
};
HolderName holderName(const AudioProcessInfo& process, int32_t selfPID, const std::optional<std::string>& processName);

struct DiagnosticsHolder {
    AudioProcessInfo process;
    HolderName name;
    bool isSelf = false;
    // "diag.tag.mic", "diag.tag.audio", "diag.tag.ostrel", those that apply, in this order.
    std::vector<std::string_view> tags() const;
    bool operator==(const DiagnosticsHolder&) const = default;
};

struct DiagnosticsEdge {
    std::string key; // "diag.edge.resume" or "diag.edge.ended"
    int64_t elapsed = 0;
    bool operator==(const DiagnosticsEdge&) const = default;
};

struct DiagnosticsModelRow {
    std::string name; // a display name, or "settings.model.ner"
    // "size" (then bytes holds it), "diag.models.installed" or "settings.model.notInstalled".
    std::string status;
    std::optional<int64_t> bytes;
    bool operator==(const DiagnosticsModelRow&) const = default;
};

struct SystemAudioResult {
    bool ok = false;
    std::string failure; // the layer's error text when not ok
    bool operator==(const SystemAudioResult&) const = default;
};

struct AudioDiagnosticsState {
    std::vector<DiagnosticsHolder> holders; // input first, then by ascending pid
    int micStatus = MicStatus::notDetermined;
    std::optional<SystemAudioResult> systemAudioResult;
    bool systemAudioTesting = false;
    bool callActive = false;
    std::optional<DiagnosticsEdge> lastEdge;
    int64_t elapsed = 0; // refreshes applied; the detector's clock in seconds
    std::vector<DiagnosticsModelRow> modelRows;
    DetectionStats stats; // read anew with every change of the state

    // Holders with input running, other than our own process, in list order.
    std::vector<AudioProcessInfo> externalHolders() const;
    // "diag.verdict.active" / "diag.verdict.inactive", undebounced.
    std::string_view verdictKey() const;
    // "diag.detector.inCall" / "diag.detector.idle".
    std::string_view detectorKey() const;
    bool operator==(const AudioDiagnosticsState&) const = default;
};

// One snapshot as the worker took it, with the names of the processes
// (from /proc) read beside it.
struct DiagnosticsSample {
    std::vector<AudioProcessInfo> processes;
    std::map<int32_t, std::string> processNames;
};

struct AudioDiagnosticsSeams {
    // The sound server's process list (AudioSystem::snapshot); called on the snapshot worker.
    std::function<std::vector<AudioProcessInfo>()> snapshot;
    // A process's name, or nothing once it is gone; called on the snapshot worker.
    std::function<std::optional<std::string>(int32_t pid)> processName;
    // The microphone authorisation value; main thread.
    std::function<int()> micStatus;
    // Starts and stops a system-audio capture; nothing on success, else the
    // layer's error text. Called on the test worker; may block (bounded by the layer).
    std::function<std::optional<std::string>()> testSystemAudio;
    // Brings the window (and the application) to the front.
    std::function<void()> activate;
    std::function<void(const std::string& text)> copyText;
    // A worker-to-main hop that drops the task once the window is gone; unset:
    // a plain post to the main executor.
    std::function<void(std::function<void()>)> toMain;
    const UserDefaults* defaults = nullptr; // detection statistics; none = empty
    std::filesystem::path modelsRoot;
    int32_t selfPID = 0;
};

class AudioDiagnosticsModel {
public:
    // releaseDebounce 5, acquireDebounce 2, minHoldSeconds 60 (seconds).
    static constexpr double releaseDebounce = 5;
    static constexpr double acquireDebounce = 2;
    static constexpr double minHoldSeconds = 60;
    static constexpr std::chrono::seconds tickInterval{1};

    // The workers must outlive the model or be joined before what the seams
    // reach goes away; a result that arrives after the model is gone is dropped.
    AudioDiagnosticsModel(Executor& main, Executor& snapshotWorker, Executor& testWorker, AudioDiagnosticsSeams seams);
    ~AudioDiagnosticsModel();
    AudioDiagnosticsModel(const AudioDiagnosticsModel&) = delete;
    AudioDiagnosticsModel& operator=(const AudioDiagnosticsModel&) = delete;

    Observable<AudioDiagnosticsState> state;

    // The window was shown: refresh, model rows, then a tick every second
    // until disappear(). Main thread.
    void appear();
    void disappear();
    bool ticking() const { return ticking_; }

    // Takes a snapshot on the worker and applies it on main as one refresh.
    // While one is in flight a call does nothing (a skipped tick).
    void refresh();
    bool snapshotInFlight() const { return inFlight_; }
    // The main-thread half of refresh: sort, microphone status, elapsed + 1,
    // the detector and its edge.
    void applySample(DiagnosticsSample sample);

    // Three rows: Whisper, GigaAM, the named-entity pack.
    void refreshModels();
    // Linux asks nothing: the status is read again, then the window comes forward.
    void requestMic();
    // At most one at a time: ignored while one runs.
    void testSystemAudio();
    // The report of the statistics read at the last change of the state.
    void copyReport();

private:
    void publish(AudioDiagnosticsState next);
    void scheduleTick();

    struct Shared;
    Executor& main_;
    Executor& snapshotWorker_;
    Executor& testWorker_;
    std::shared_ptr<const Shared> shared_;
    std::shared_ptr<AudioDiagnosticsModel*> alive_; // reset on destruction; tasks hold it weakly
    ExternalMicActivityDetector detector_{releaseDebounce, acquireDebounce, minHoldSeconds};
    bool inFlight_ = false;
    bool ticking_ = false;
    TaskHandle tick_;
};

} // namespace ostrel
