// Capture as the coordinator drives it: made by the coordinator's seam over
// the few parts of the application capture reaches, never the coordinator.
#pragma once

#include "OstrelApp/AppNotificationFallback.hpp"
#include "OstrelApp/Coordinator/CaptureControl.hpp"
#include "OstrelCore/Capture/CaptureCallbacks.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AppActivity;
class MenuBarController;
class Notifications;
class SettingsStoring;

class AppCapture {
public:
    using Path = std::filesystem::path;

    // What capture reaches of the application; every part outlives the
    // capture and every function is set (the wiring refuses a missing one).
    struct Surroundings {
        // What capture reports its state to, and what its decisions ask.
        AppActivity& activity;
        MenuBarController& menu;      // the prompt
        Notifications& notifications; // errors, silent system audio, the consent reminder, withdrawn banners
        // The call prompts' banner-or-menu choice; empty until the application has started.
        const std::optional<AppNotificationFallback>& fallback;
        SettingsStoring& settings; // read afresh at each use
        Path cachesRoot;
        std::function<Path()> libraryRoot;
        // The capture made by setupCapture while the application holds it.
        std::function<CaptureControl*()> capture;
        std::function<bool()> consentRecorded;
        std::function<void()> showWelcome; // onboarding at its first step
        std::function<void()> cancelTranscription;
        // A finished recording's folder (or nothing) for transcription.
        std::function<void(std::optional<Path> folder, SavedRecording saved)> sessionFinalized;
    };
    // Makes the capture over the application's parts; the one it answers
    // outlives the coordinator that asked.
    using Maker = std::function<AppCapture&(const Surroundings& app)>;

    virtual ~AppCapture() = default;
    // Built and started; null: no capture.
    virtual std::unique_ptr<CaptureControl> setupCapture(const OstrelSettings& settings) = 0;
    virtual void contextAction() = 0;
    virtual void promptYes() = 0;
    virtual void promptNo() = 0;
};

} // namespace ostrel
