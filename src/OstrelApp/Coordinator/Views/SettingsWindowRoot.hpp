// The settings window's root in the program: the window's models over the
// coordinator's arguments and the program's services, and SettingsView over
// them. The root owns the models, so they live exactly as long as the view.
#pragma once

#include "OstrelApp/Coordinator/AuxiliaryWindowFactory.hpp"
#include "OstrelApp/Settings/SettingsWindowModel.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class Clipboard;
class Executor;
class FileViewer;
class LoginItem;
class ModelDownloadManager;
class SettingsView;
class ShortcutBindings;
class UserDefaults;

// What the program adds to the coordinator's arguments; pointers outlive the window.
struct SettingsWindowServices {
    std::shared_ptr<UserDefaults> defaults; // the onboarding flag
    LoginItem* loginItem = nullptr;
    std::filesystem::path program; // what the login item starts
    // The language switch and the editors' guard of its relaunch.
    std::function<bool(const std::string&)> wouldChangeLanguage;
    std::function<void(const std::string&)> applyLanguage;
    std::function<void(std::function<void(bool proceed)>)> mayRelaunch;
    std::function<std::vector<InputDeviceEntry>()> inputDevices;
    std::function<std::optional<std::filesystem::path>()> pickFolder;
    ShortcutBindings* shortcuts = nullptr; // none: the recorders stay empty
    std::string home;
    std::filesystem::path defaultLibraryRoot;
    // The assistant section's copy and its check mark.
    Executor* main = nullptr;
    Clipboard* clipboard = nullptr;
    // The Transcription tab: the application's downloads and the reveal of folders.
    ModelDownloadManager* modelDownloads = nullptr;
    FileViewer* fileViewer = nullptr;
    // The About tab's view of the update controller.
    AboutTabSeams about;
};

class SettingsWindowRoot : public QWidget {
public:
    SettingsWindowRoot(SettingsWindowArguments arguments, const SettingsWindowServices& services);
    ~SettingsWindowRoot() override;

    static GeneralTabSeams generalSeams(const SettingsWindowArguments& arguments, const SettingsWindowServices& services);
    static RecordingTabSeams recordingSeams(const SettingsWindowArguments& arguments,
                                            const SettingsWindowServices& services);
    static TranscriptionTabSeams transcriptionSeams(const SettingsWindowArguments& arguments,
                                                    const SettingsWindowServices& services);
    // The factory's settings maker over these services.
    static std::function<QWidget*(SettingsWindowArguments)> maker(SettingsWindowServices services);

    SettingsWindowModel& model() { return *model_; }
    SettingsView* view() const { return view_; }

private:
    std::shared_ptr<SettingsStoring> store_;
    std::unique_ptr<SettingsWindowModel> model_;
    SettingsView* view_ = nullptr;
};

} // namespace ostrel
