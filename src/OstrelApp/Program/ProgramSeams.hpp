// The program's side of the coordinator's seams: each forwards to the
// desktop objects main made for it, and owns what it builds on the way
// (the global shortcuts, the agent registration, the drop handler).
#pragma once

#include "OstrelApp/Coordinator/AppCoordinatorSeams.hpp"

#include <filesystem>
#include <memory>

namespace ostrel {

class AgentManager;
class DropHandler;
class Executor;
class FileViewer;
class HotkeyBackend;
class PostUpdatePing;
class ServiceClient;
class SettingsStoring;
class ShortcutStore;
class TranscriptAccess;
class UpdateController;
class UpdaterControl;
class UserDefaults;

class ProgramLaunchSteps final : public AppLaunchSteps {
public:
    // Everything must outlive this object.
    struct Parts {
        Executor& main;
        UpdateController& updateController;
        UpdaterControl& updater;
        ShortcutStore& shortcuts;
        HotkeyBackend& hotkeyBackend;
        UserDefaults& defaults;
        ServiceClient& client;
        SettingsStoring& settings;
        std::filesystem::path serviceExecutable;
    };

    explicit ProgramLaunchSteps(Parts parts);
    ~ProgramLaunchSteps() override;

    void registerHotkeys(Hotkeys::Handlers handlers) override;
    void wireUpdater(UpdaterInputs inputs) override;
    LaunchCheck validateAtLaunch() override;
    bool registerServiceAgent() override;
    void pingHelperAfterUpdate(bool showRestartPromptOnFailure) override;

private:
    Parts parts_;
    std::unique_ptr<Hotkeys> hotkeys_;
    std::unique_ptr<AgentManager> agent_;
    std::shared_ptr<PostUpdatePing> ping_;
};

class ProgramImports final : public AppImports {
public:
    // `worker` hashes and copies, never the GUI thread.
    ProgramImports(Executor& main, Executor& worker, FileViewer& viewer);
    ~ProgramImports() override;

    void createDropHandler(const Surroundings& surroundings) override;
    void importFiles(const std::vector<Path>& files) override;
    double audioDuration(const Path& source) override;
    // Ends the drop handler: a hash or copy in progress is cancelled.
    void end();

private:
    Executor& main_;
    Executor& worker_;
    FileViewer& viewer_;
    std::unique_ptr<DropHandler> dropHandler_;
};

// Transcript access is made after the coordinator (it reads its library
// root): until then, and after the quit, these do nothing.
class ProgramTranscripts final : public AppTranscripts {
public:
    explicit ProgramTranscripts(const std::unique_ptr<TranscriptAccess>& access) : access_(access) {}

    void copyTranscript(const Path& folder) override;
    void openTranscript(const Path& folder) override;
    void openTranscriptEditor(const Path& folder) override;
    void reloadCleanEditor(const Path& editorKey) override;
    std::vector<LibraryFolderChange::OpenEditor> openEditors() override;

private:
    const std::unique_ptr<TranscriptAccess>& access_;
};

// Modal Qt boxes with the shared strings.
class ProgramAlerts final : public AppAlerts {
public:
    void presentAlert(std::string_view titleKey, std::string_view messageKey) override;
    void presentLibraryAlert(const LibraryAlert& alert) override;
    int runLanguageAlert(const LanguageAlert& alert) override;
};

} // namespace ostrel
