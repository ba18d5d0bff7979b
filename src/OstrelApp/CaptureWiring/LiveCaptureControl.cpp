/*
 * Wraps a CaptureCoordinator and passes each control call straight to it, while keeping a second
 * handle on the coordinator's call monitor. During construction, the environment's monitor is
 * moved into a shared pointer held in monitor_. The coordinator receives a thin forwarding wrapper
 * over that same object. callProcessesLookup later uses the shared handle to ask which app the
 * current call is attributed to, then narrows an audio snapshot to the process ids of that app's
 * family.
 */
#include "OstrelApp/CaptureWiring/LiveCaptureControl.hpp"

#include "OstrelCore/Audio/CallAppRegistry.hpp"
#include "OstrelPlatform/Audio/AudioProcessInfo.hpp"
#include "OstrelPlatform/Audio/AudioSystem.hpp"

#include <algorithm>

namespace ostrel {

namespace {

// The coordinator owns its monitor; this lets the process lookup share it.
class SharedCallMonitoring final : public CallMonitoring {
public:
    // Every override forwards to inner_, so the coordinator and the lookup act on one monitor.
    // sharingMonitor only builds this wrapper over a non-null pointer.
    explicit SharedCallMonitoring(std::shared_ptr<CallMonitoring> inner) : inner_(std::move(inner)) {}
    void setOnEvent(EventHandler handler) override { inner_->setOnEvent(std::move(handler)); }
    void start() override { inner_->start(); }
    void stop() override { inner_->stop(); }
    void setRecording(bool recording) override { inner_->setRecording(recording); }
    void resetDetector() override { inner_->resetDetector(); }
    std::optional<Attribution> currentCallAttribution() override { return inner_->currentCallAttribution(); }
    bool externalCallOutputActive() override { return inner_->externalCallOutputActive(); }

private:
    std::shared_ptr<CallMonitoring> inner_;
};

CaptureCoordinator::Environment sharingMonitor(CaptureCoordinator::Environment environment,
                                               std::shared_ptr<CallMonitoring>& shared)
{
    // A moved-from unique_ptr is null, so when the environment had no monitor, both `shared` and
    // the coordinator's monitor stay empty.
    shared = std::shared_ptr<CallMonitoring>(std::move(environment.monitor));
    if (shared)
        environment.monitor = std::make_unique<SharedCallMonitoring>(shared);
    return environment;
}

} // namespace

// sharingMonitor assigns monitor_ while coordinator_ is being built. monitor_ is declared first,
// so its default construction happens before that assignment and does not overwrite it.
LiveCaptureControl::LiveCaptureControl(CaptureCoordinator::Config config, CaptureCoordinator::Environment environment,
                                       Callbacks callbacks)
    : coordinator_(std::move(config), sharingMonitor(std::move(environment), monitor_),
                   std::move(callbacks))
{
}

LiveCaptureControl::~LiveCaptureControl() = default;

RecordingState LiveCaptureControl::state() const { return coordinator_.machine().state(); }

std::function<std::optional<CallProcesses>()> LiveCaptureControl::callProcessesLookup(AudioSystem& audio) const
{
    // The lambda holds its own copy of the shared pointer, so the monitor lives as long as the
    // function does. `audio` is held only by reference.
    return [monitor = monitor_, &audio]() -> std::optional<CallProcesses> {
        if (!monitor)
            return std::nullopt;
        const auto attribution = monitor->currentCallAttribution();
        if (!attribution)
            return std::nullopt;
        // A fresh snapshot is taken on every call of the lookup.
        return processesOfFamily(attribution->appId, audio.snapshot());
    };
}

std::optional<CallProcesses> LiveCaptureControl::processesOfFamily(const std::string& family,
                                                                   const std::vector<AudioProcessInfo>& snapshot)
{
    // An empty family matches nothing, so the scan is skipped.
    if (family.empty())
        return std::nullopt;
    // Identifiers that CallAppRegistry maps to the same canonical id count as one family. The
    // result still carries `family` as given.
    const std::string canonical = CallAppRegistry::canonicalAppId(family);
    CallProcesses found{family, {}};
    for (const AudioProcessInfo& process : snapshot) {
        // Entries with pid <= 0 or no appId are skipped, and a repeated pid is kept once in
        // first-seen order. Example: matching 12, matching 12, other 40, matching 7 gives {12, 7}.
        if (process.pid > 0 && !process.appId.empty() &&
            CallAppRegistry::canonicalAppId(process.appId) == canonical &&
            std::find(found.pids.begin(), found.pids.end(), process.pid) == found.pids.end())
            found.pids.push_back(process.pid);
    }
    // No match yields nullopt rather than an empty list.
    if (found.pids.empty())
        return std::nullopt;
    return found;
}

} // namespace ostrel
