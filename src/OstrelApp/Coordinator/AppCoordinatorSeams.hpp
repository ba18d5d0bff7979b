// What other areas give the coordinator, one interface per concern. All are
// given at construction by reference, so none can be missing or replaced
// later; an area with nothing to do answers with a no-op.
#pragma once

#include "OstrelApp/Coordinator/AuxiliaryWindowFactory.hpp"
#include "OstrelApp/Coordinator/CaptureControl.hpp"
#include "OstrelApp/Coordinator/LanguageChoice.hpp"
#include "OstrelApp/Coordinator/LibraryFolderChange.hpp"
#include "OstrelApp/Hotkeys.hpp"
#include "OstrelCore/Capture/RecordingState.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class AppCoordinator;
class LibraryIndex;
class MenuBarController;
class ServiceClient;
class SettingsStoring;
class TranscriptionFlow;

// The start-up steps of the updater, the service agent and the global shortcuts.
class AppLaunchSteps {
public:
    // The updater's start-up verdict.
    struct LaunchCheck {
        bool followsUpdate = false;
        bool mayContinue = true;
    };
    // What the updater reads of the application while it runs.
    struct UpdaterInputs {
        MenuBarController& menu;
        std::function<bool()> batchUnfinished;
        std::function<std::optional<RecordingState>()> captureState; // nothing before capture is on
    };

    virtual ~AppLaunchSteps() = default;
    virtual void registerHotkeys(Hotkeys::Handlers handlers) = 0;
    virtual void wireUpdater(UpdaterInputs inputs) = 0;
    virtual LaunchCheck validateAtLaunch() = 0;
    // True when the registration changed.
    virtual bool registerServiceAgent() = 0;
    virtual void pingHelperAfterUpdate(bool showRestartPromptOnFailure) = 0;
};

// Imports: the drop handler built at start, then handed files.
class AppImports {
public:
    using Path = std::filesystem::path;
    // What the drop handler works with; all of it lives as long as the coordinator.
    struct Surroundings {
        SettingsStoring& settings;
        std::function<Path()> libraryRoot;
        Path cachesRoot;
        ServiceClient& client;
        std::shared_ptr<LibraryIndex> index;
        TranscriptionFlow& flow;
    };

    virtual ~AppImports() = default;
    virtual void createDropHandler(const Surroundings& surroundings) = 0;
    virtual void importFiles(const std::vector<Path>& files) = 0;
    // A dropped file's length in seconds; 0 when unknown.
    virtual double audioDuration(const Path& source) = 0;
};

// Transcript access: copy, open elsewhere, the editor.
class AppTranscripts {
public:
    using Path = std::filesystem::path;
    virtual ~AppTranscripts() = default;
    virtual void copyTranscript(const Path& folder) = 0;
    virtual void openTranscript(const Path& folder) = 0;
    virtual void openTranscriptEditor(const Path& folder) = 0;
    // Reloads the open editor of that folder (links resolved) when it has no unsaved edits.
    virtual void reloadCleanEditor(const Path& editorKey) = 0;
    // The open editors, for the library folder change.
    virtual std::vector<LibraryFolderChange::OpenEditor> openEditors() = 0;
};

// The modal alerts, by string keys.
class AppAlerts {
public:
    virtual ~AppAlerts() = default;
    // One "alert.done" button.
    virtual void presentAlert(std::string_view titleKey, std::string_view messageKey) = 0;
    // The library folder change's warnings, with the informative text's arguments.
    virtual void presentLibraryAlert(const LibraryAlert& alert) = 0;
    // The language choice's question; the index of the chosen button.
    virtual int runLanguageAlert(const LanguageAlert& alert) = 0;
};

// Capture, driven by the user and built once consent is recorded. Each call
// gets the coordinator it serves.
class AppCapture {
public:
    virtual ~AppCapture() = default;
    // Built and started; null: no capture.
    virtual std::unique_ptr<CaptureControl> setupCapture(AppCoordinator& app, const OstrelSettings& settings) = 0;
    virtual void contextAction(AppCoordinator& app) = 0;
    virtual void promptYes(AppCoordinator& app) = 0;
    virtual void promptNo(AppCoordinator& app) = 0;
};

// Interrupted sessions and re-transcription, when not the coordinator's own
// SessionResender.
class AppResumption {
public:
    using Path = std::filesystem::path;
    virtual ~AppResumption() = default;
    virtual void resumeInterruptedSessions(const Path& libraryRoot) = 0;
    virtual void reTranscribe(const Path& folder, std::optional<std::string> engine) = 0;
};

} // namespace ostrel
