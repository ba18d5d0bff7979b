// Connects the capture coordinator to the rest of the application: the
// coordinator's AppCapture, made over the few parts of the application it
// reaches (AppCapture::Surroundings). It builds the capture once consent is
// recorded, routes its reports to the activity model (its recording state),
// the menu prompt, the notifications and the transcription flow, and reacts
// to the system going to sleep and to the call application quitting. Also
// the user's ways to drive capture by hand: the context action and the menu
// prompt's answers, which decide by the activity model's status. Everything
// runs on the main executor.
#pragma once

#include "OstrelApp/ProcessExitWatching.hpp"
#include "OstrelApp/SleepWatching.hpp"
#include "OstrelApp/Coordinator/AppCapture.hpp"
#include "OstrelApp/Coordinator/CaptureControl.hpp"
#include "OstrelCapture/CaptureCoordinator.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class AppStrings;
class Executor;
class WallClock;

// The call application's family and the processes that belong to it.
struct CallProcesses {
    std::string appId;
    std::vector<int> pids;
};

class CaptureWiring final : public AppCapture {
public:
    // The microphone's authorisation value that allows recording.
    static constexpr int micAuthorized = 3;
    // A recording can begin before the sound server attributes the call
    // application: the process lookup is tried again while it lasts.
    static constexpr std::chrono::seconds lookupRetryDelay{1};
    static constexpr int lookupAttempts = 30;

    // A blocking look-up, run on the worker, of the attributed call
    // application's processes (nothing when none is attributed).
    using ProcessLookup = std::function<std::optional<CallProcesses>()>;
    // The capture just built, with the look-up of its call application's
    // processes (unset: the exit of the call application is not watched).
    struct MadeCapture {
        std::unique_ptr<CaptureControl> control;
        ProcessLookup callProcesses = nullptr;
    };

    struct Environment {
        Executor& main;
        Executor& worker; // the blocking process lookup
        const WallClock& clock;
        // The texts of the capture's error reports.
        const AppStrings& strings;
        // Builds the capture coordinator for the given configuration, its
        // reports going to the callbacks from the start.
        std::function<MadeCapture(CaptureCoordinator::Config config, CaptureControl::Callbacks callbacks)> makeCapture;
        // 3 when recording is allowed; any other value refuses.
        std::function<int()> micAccess = nullptr;
        SleepWatching* sleep = nullptr;
        ProcessExitWatching* exits = nullptr;
        DetectionTuning tuning = {};
    };

    // Throws std::invalid_argument when a function of `app` is unset.
    CaptureWiring(Environment environment, AppCapture::Surroundings app);
    ~CaptureWiring() override;
    CaptureWiring(const CaptureWiring&) = delete;
    CaptureWiring& operator=(const CaptureWiring&) = delete;

    // Once: the capture, whose reports reach the menu, notifications and flow.
    std::unique_ptr<CaptureControl> setupCapture(const OstrelSettings& settings) override;
    void contextAction() override;
    void promptYes() override;
    void promptNo() override;
    // The capture coordinator's error texts from the application's tables:
    // a key with an argument is a format of it.
    static CaptureCoordinator::Localize localizer(const AppStrings& strings);
    void captureStateChanged(RecordingState state);
    // The sleep notice: the stop or skip is queued, never run inside it.
    void systemWillSleep();

private:
    CaptureControl* capture() const;
    void watchCallProcesses();
    void lookUpCallProcesses(int generation, int attempt);
    void armExitWatch(int generation, CallProcesses found);
    std::function<void()> guarded(std::function<void()> work) const;

    Environment env_;
    AppCapture::Surroundings app_;
    ProcessLookup lookup_;
    RecordingState lastState_ = RecordingState::idle;
    int exitWatchGeneration_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace ostrel
