// The real capture coordinator behind CaptureControl. It shares the call
// monitor so the call application's processes can be looked up beside it.
#pragma once

#include "OstrelApp/CaptureWiring/CaptureWiring.hpp"
#include "OstrelApp/Coordinator/CaptureControl.hpp"
#include "OstrelCapture/CaptureCoordinator.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

class AudioSystem;
struct AudioProcessInfo;

class LiveCaptureControl : public CaptureControl {
public:
    LiveCaptureControl(CaptureCoordinator::Config config, CaptureCoordinator::Environment environment,
                       Callbacks callbacks);
    ~LiveCaptureControl() override;

    RecordingState state() const override;
    void startMonitoring() override { coordinator_.startMonitoring(); }
    void stopMonitoring() override { coordinator_.stopMonitoring(); }
    void startManual() override { coordinator_.startManual(); }
    void confirmRecording() override { coordinator_.confirmRecording(); }
    void skipRecording() override { coordinator_.skipRecording(); }
    void stopRecording() override { coordinator_.stopRecording(); }
    void continueRecording() override { coordinator_.continueRecording(); }
    void externalAppTerminated(const std::string& appId) override { coordinator_.externalAppTerminated(appId); }
    void finalizeForQuit(FolderCompletion completion) override { coordinator_.finalizeForQuit(std::move(completion)); }

    CaptureCoordinator& coordinator() { return coordinator_; }

    // Blocking (asks the monitor, then the sound server); for a worker. The
    // processes whose identifiers belong to the attributed call family.
    // `audio` must outlive the lookup.
    std::function<std::optional<CallProcesses>()> callProcessesLookup(AudioSystem& audio) const;
    static std::optional<CallProcesses> processesOfFamily(const std::string& family,
                                                          const std::vector<AudioProcessInfo>& snapshot);

private:
    std::shared_ptr<CallMonitoring> monitor_; // before the coordinator that drives it
    CaptureCoordinator coordinator_;
};

} // namespace ostrel
