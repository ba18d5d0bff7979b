// What the coordinator drives of the capture coordinator once capture is on.
// The capture wiring supplies it over the real CaptureCoordinator; tests use
// a fake.
#pragma once

#include "OstrelCore/Capture/CaptureCallbacks.hpp"
#include "OstrelCore/Capture/RecordingState.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

class CaptureControl {
public:
    using FolderCompletion = std::function<void(std::optional<std::filesystem::path> folder)>;

    // The capture coordinator's own reports, each on the main executor; given
    // once, when the control is made.
    using Callbacks = CaptureCallbacks;

    virtual ~CaptureControl() = default;
    virtual RecordingState state() const = 0;
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
    virtual void startManual() = 0;
    virtual void externalAppTerminated(const std::string& appId) = 0;
    virtual void confirmRecording() = 0;
    virtual void skipRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void continueRecording() = 0;
    // Finishes the recording before quitting; the completion runs on the main
    // executor (in place of the usual end-of-recording report).
    virtual void finalizeForQuit(FolderCompletion completion) = 0;
};

} // namespace ostrel
