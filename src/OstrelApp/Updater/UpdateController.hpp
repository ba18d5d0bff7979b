// The application's side of self-updating: refuses checks and installs while
// the application records or transcribes, runs the About tab's quiet check and
// hands a found update to the Updater's dialog, marks a self-update before the
// relaunch and checks the install on the launch after it. Main executor only.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/UpdateCheckState.hpp"
#include "OstrelApp/Updater/LaunchValidation.hpp"
#include "OstrelApp/Updater/UpdateSignaturePin.hpp"
#include "OstrelApp/Updater/UpdaterControl.hpp"
#include "OstrelApp/Updater/UpdaterDelegate.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class UserDefaults;

// A modal alert by string keys, with one "alert.done" button.
struct UpdateAlert {
    std::string titleKey;
    std::string messageKey;
    bool critical = false;
    bool operator==(const UpdateAlert&) const = default;
};

class UpdateController final : public UpdaterDelegate {
public:
    using CheckState = UpdateCheckState;
    enum class UpdateMessage { restartToFinish, tamperedReinstall };

    static constexpr const char* postUpdateFlagKey = "com.vendrix.Ostrel.didSelfUpdate";
    static constexpr const char* deferralDomain = "com.vendrix.Ostrel.update";
    enum DeferralCode { checkDeferred = 1, installDeferred = 2 };
    static constexpr int maxHandoffAttempt = 10;
    static constexpr std::chrono::milliseconds handoffRetry{300};

    // Alerts go through runAlert (the modal seam); defaults hold the flag.
    UpdateController(Executor& main, UserDefaults& defaults, std::function<void(const UpdateAlert&)> runAlert);
    ~UpdateController() override;
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    Observable<bool> updateAvailable{false};
    Observable<std::optional<std::string>> availableDisplayVersion;
    Observable<CheckState> checkState{CheckState::idle};

    // Set by wireUpdater.
    std::function<bool()> isJobInFlight = [] { return false; };
    std::function<void(UpdateMessage)> presentMessage = [](UpdateMessage) {};
    std::function<void(std::optional<std::string>)> onUpdateAvailable = [](std::optional<std::string>) {};

    // Keeps the updater (built with this controller as its delegate) and starts
    // it; a failure is logged and the updater stays kept.
    void start(UpdaterControl& updater);
    UpdaterControl* controller() const { return controller_; }

    // The launch after a self-update checks the install; see the .cpp.
    LaunchValidation validateAtLaunch(const RunningInstall& install = RunningInstall::current());
    // The About tab's check button.
    void checkForUpdatesInline();
    // The menu's install item when not busy: the updater's dialog flow.
    void checkForUpdates();
    void presentBusy();

    // Why nothing was found: 1 or 2 mean up to date; nothing when not given.
    void noUpdateFound(std::optional<int> reason, const std::string& description);

    // UpdaterDelegate
    std::optional<UpdaterError> mayCheck() override;
    void found(const std::string& displayVersion) override;
    void foundNone(NoUpdateReason reason, const std::string& description) override;
    void cycleFinished(const std::optional<UpdaterError>& error) override;
    std::optional<UpdaterError> mayInstall() override;
    void willRelaunch() override;

    static UpdateAlert alertFor(UpdateMessage message);
    static UpdateAlert busyAlert();

private:
    UpdaterError deferral(int code) const;
    void startVerboseCheckWhenReady(int attempt);

    Executor& main_;
    UserDefaults& defaults_;
    std::function<void(const UpdateAlert&)> runAlert_;
    UpdaterControl* controller_ = nullptr;
    // Why the updater did not start; the About tab's check then says so.
    std::optional<UpdaterError> startError_;
    bool inlineCheckActive_ = false;
    bool pendingVerboseHandoff_ = false;
    TaskHandle retry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace ostrel
