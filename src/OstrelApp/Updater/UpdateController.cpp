/*
 * Connects the updater's delegate calls to the application. mayCheck and mayInstall refuse with a
 * deferral error while a job runs. The About tab's inline check moves checkState through checking
 * to a result, and an update it finds goes to the interactive dialog once the probe's cycle ends.
 * willRelaunch marks a self-update in the defaults, and validateAtLaunch on the next start
 * verifies the install before clearing that mark.
 */
#include "OstrelApp/Updater/UpdateController.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

namespace ostrel {

UpdateController::UpdateController(Executor& main, UserDefaults& defaults,
                                   std::function<void(const UpdateAlert&)> runAlert)
    : main_(main), defaults_(defaults), runAlert_(std::move(runAlert))
{
}

// Clearing the shared flag makes any posted handoff that still runs return at once; the scheduled
// retry is also cancelled.
UpdateController::~UpdateController()
{
    *alive_ = false;
    retry_.cancel();
}

void UpdateController::start(UpdaterControl& updater)
{
    controller_ = &updater;
    // The error is kept so a later inline check can report why no check is possible.
    startError_ = updater.start();
    if (const auto& error = startError_) {
        ostrelLog("updater failed to start: domain=" + error->errorDomain + " code=" + std::to_string(error->code) + " "
                  + error->message);
        return;
    }
    ostrelLog("updater: started (feed checks armed)");
}

namespace {

// A flag that cannot be removed is checked again next launch: logged, not fatal.
void removeFlag(UserDefaults& defaults, const char* key)
{
    try {
        defaults.remove(key);
    } catch (const std::exception& e) {
        ostrelLog(std::string("updater: could not clear the self-update mark: ") + e.what());
    }
}

} // namespace

LaunchValidation UpdateController::validateAtLaunch(const RunningInstall& install)
{
    // Without the flag this is an ordinary launch: it follows no update and start-up goes on.
    if (!defaults_.boolean(postUpdateFlagKey))
        return {false, true};
    // Only the updater sets the flag, and it installs only per-user programs
    // with a pinned key: anything else cannot follow a self-update.
    if (!install.isPerUserInstall() || !install.key) {
        ostrelLog("updater: post-update flag ignored: this program was not installed by the updater");
        removeFlag(defaults_, postUpdateFlagKey);
        return {false, true};
    }
    if (UpdateSignaturePin::verifyRunningBundle(install)) {
        // Only a passing check clears the flag: a tampered install is checked
        // again on every launch until a clean one passes.
        removeFlag(defaults_, postUpdateFlagKey);
        return {true, true};
    }
    // A failed check leaves the flag set, shows the tamper message and stops start-up.
    presentMessage(UpdateMessage::tamperedReinstall);
    return {true, false};
}

void UpdateController::checkForUpdatesInline()
{
    // A running job gets the busy alert at once rather than a deferral from the updater.
    if (isJobInFlight()) {
        presentBusy();
        return;
    }
    if (controller_ && controller_->canCheckNow()) {
        // While this is set, found, noUpdateFound and cycleFinished treat their calls as this
        // quiet check's result.
        inlineCheckActive_ = true;
        checkState = CheckState::checking;
        controller_->probeInBackground();
        return;
    }
    // A copy that never updates itself says so; trying again would not help.
    if (startError_ && startError_->code == UpdaterError::notConfigured)
        checkState = CheckState::offInThisBuild;
    else if (startError_ && startError_->code == UpdaterError::systemManaged)
        checkState = CheckState::systemManaged;
    else
        checkState = CheckState::failed;
}

void UpdateController::checkForUpdates()
{
    if (controller_)
        controller_->checkInteractively();
}

void UpdateController::presentBusy() { runAlert_(busyAlert()); }

UpdateAlert UpdateController::busyAlert() { return {"update.busy.title", "update.busy.message", false}; }

// Any message other than restartToFinish gets the critical tampered alert.
UpdateAlert UpdateController::alertFor(UpdateMessage message)
{
    switch (message) {
    case UpdateMessage::restartToFinish:
        return {"update.installed.title", "update.installed.restart", false};
    case UpdateMessage::tamperedReinstall:
        break;
    }
    return {"update.tampered.title", "update.tampered.message", true};
}

// The code separates a check deferral (1) from an install deferral (2); both carry the busy text
// under the deferral domain.
UpdaterError UpdateController::deferral(int code) const
{
    return UpdaterError{code, AppStrings::shared().text("update.deferred.busy"), deferralDomain};
}

std::optional<UpdaterError> UpdateController::mayCheck()
{
    if (isJobInFlight())
        return deferral(checkDeferred);
    return std::nullopt;
}

std::optional<UpdaterError> UpdateController::mayInstall()
{
    if (isJobInFlight())
        return deferral(installDeferred);
    return std::nullopt;
}

void UpdateController::found(const std::string& displayVersion)
{
    updateAvailable = true;
    availableDisplayVersion = displayVersion;
    onUpdateAvailable(displayVersion);
    // An update found by the quiet check keeps the state at checking and defers the dialog to
    // cycleFinished, since the probe session must end first.
    if (inlineCheckActive_) {
        inlineCheckActive_ = false;
        checkState = CheckState::checking;
        pendingVerboseHandoff_ = true;
    }
}

void UpdateController::foundNone(NoUpdateReason reason, const std::string& description)
{
    noUpdateFound(static_cast<int>(reason), description);
}

void UpdateController::noUpdateFound(std::optional<int> reason, const std::string& description)
{
    if (!inlineCheckActive_)
        return;
    inlineCheckActive_ = false;
    const int code = reason.value_or(-1);
    // Reason 1 or 2 counts as up to date; any other value, or none (read as -1), is a failed check
    // and is logged.
    if (code == 1 || code == 2) {
        checkState = CheckState::upToDate;
        return;
    }
    checkState = CheckState::failed;
    ostrelLog("updater: inline check, no update (reason=" + std::to_string(code) + "): " + description);
}

void UpdateController::cycleFinished(const std::optional<UpdaterError>& error)
{
    // The handoff is posted so it runs after this callback returns, and the alive flag drops it if
    // the controller is gone.
    if (pendingVerboseHandoff_) {
        pendingVerboseHandoff_ = false;
        std::weak_ptr<bool> alive = alive_;
        main_.post([this, alive] {
            if (auto a = alive.lock(); a && *a)
                startVerboseCheckWhenReady(0);
        });
        return;
    }
    if (!inlineCheckActive_)
        return;
    inlineCheckActive_ = false;
    if (error) {
        checkState = CheckState::failed;
        ostrelLog("updater: inline check cycle ended with error: " + error->message);
    } else {
        checkState = CheckState::upToDate;
    }
}

void UpdateController::startVerboseCheckWhenReady(int attempt)
{
    if (!controller_)
        return;
    // Once the probe has ended the state returns to idle and the updater's own dialog reports from
    // there.
    if (controller_->canCheckNow()) {
        checkState = CheckState::idle;
        controller_->checkInteractively();
        return;
    }
    // Retries every 300 ms; attempts 0 to 9 each schedule one more, so attempt 10 gives up after
    // about 3 seconds.
    if (attempt < maxHandoffAttempt) {
        std::weak_ptr<bool> alive = alive_;
        retry_ = main_.postAfter(handoffRetry, [this, alive, attempt] {
            if (auto a = alive.lock(); a && *a)
                startVerboseCheckWhenReady(attempt + 1);
        });
        return;
    }
    ostrelLog("updater: verbose handoff timed out waiting for the probe session to end");
    checkState = CheckState::failed;
}

void UpdateController::willRelaunch()
{
    try {
        defaults_.set(postUpdateFlagKey, true);
    } catch (const std::exception& e) {
        // The new version was verified before the switch; only the launch check is lost.
        ostrelLog(std::string("updater: could not mark the self-update: ") + e.what());
    }
}

} // namespace ostrel
