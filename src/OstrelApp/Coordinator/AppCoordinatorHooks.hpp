// The operations other areas give the coordinator. Each is optional: an unset
// hook does nothing (or answers the neutral value noted), so the coordinator
// runs before those areas are wired.
#pragma once

#include "OstrelApp/Coordinator/CaptureControl.hpp"
#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"
#include "OstrelApp/Onboarding/OnboardingStep.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct AppCoordinatorHooks {
    using Path = std::filesystem::path;

    // The updater's start-up verdict.
    struct LaunchCheck {
        bool followsUpdate = false;
        bool mayContinue = true;
    };

    // Updates: wiring (starts the updater) and the launch check (unset: {false, true}).
    std::function<void()> wireUpdater;
    std::function<LaunchCheck()> validateAtLaunch;
    // Service agent: true when the registration changed (unset: false); the post-update ping.
    std::function<bool()> registerServiceAgent;
    std::function<void(bool showRestartPromptOnFailure)> pingHelperAfterUpdate;

    // Windows and languages.
    std::function<void(OnboardingStep step, std::optional<std::string> engine)> showOnboarding;
    std::function<void()> showSettings;
    std::function<void()> showHelp;
    std::function<void(const std::string& language)> setLanguage;

    // Imports: built at start (the drop handler), then handed files.
    std::function<void()> createDropHandler;
    std::function<void(const std::vector<Path>& files)> importFiles;

    // Interrupted sessions and re-transcription (unset: the coordinator's
    // SessionResender), and the modal alert of its problems (by string keys,
    // one "alert.done" button).
    std::function<void(const Path& libraryRoot)> resumeInterruptedSessions;
    std::function<void(const Path& folder, std::optional<std::string> engine)> reTranscribe;
    std::function<void(std::string_view titleKey, std::string_view messageKey)> presentAlert;
    // The library folder change's warnings, with the informative text's
    // arguments (unset: presentAlert with the two keys).
    std::function<void(const LibraryAlert& alert)> presentLibraryAlert;

    // Transcript access.
    std::function<void(const Path& folder)> copyTranscript;
    std::function<void(const Path& folder)> openTranscriptEditor;
    std::function<void(const Path& folder)> openTranscript;

    // Capture: built and started once consent is recorded (unset: no capture).
    std::function<std::unique_ptr<CaptureControl>(const OstrelSettings& settings)> setupCapture;
    std::function<void()> contextAction;
    std::function<void()> promptYes;
    std::function<void()> promptNo;
    std::function<void()> registerHotkeys;

    // For the transcription flow: a dropped file's length in seconds (unset:
    // 0, unknown) and the reload of a clean open editor (the folder, links resolved).
    std::function<double(const Path& source)> audioDuration;
    std::function<void(const Path& editorKey)> reloadCleanEditor;
};

} // namespace ostrel
