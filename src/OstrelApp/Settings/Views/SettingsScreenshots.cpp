/*
 * Registers a "settings" screenshot that parses its flags, builds the whole settings window over
 * an in-memory store, stub seams and a throwaway models folder, optionally drives a shortcut
 * recorder, then grabs the view offscreen. ShownModels owns the temporary folder: its constructor
 * creates it and the pack's marker files, and its destructor removes it once the shot is taken.
 */
#include "OstrelApp/Settings/Views/SettingsScreenshots.hpp"

#include "OstrelApp/Settings/Views/GeneralTab.hpp"
#include "OstrelApp/Settings/Views/SettingsView.hpp"
#include "OstrelApp/Settings/Views/ShortcutEdit.hpp"
#include "OstrelApp/ShortcutStore.hpp"
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <QTabWidget>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <stdlib.h>

namespace ostrel {

namespace {

// A temporary models root holding the Whisper pack's markers; removed at the end.
class ShownModels {
public:
    ShownModels()
    {
        // mkdtemp replaces the trailing XXXXXX in place and returns null on failure, so root_ is
        // set only when the folder was created.
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-shot-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            root_ = pattern;
        const auto pack = ModelCatalog::modelDir(EngineKind::whisper, root_);
        for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers) {
            std::filesystem::create_directories((pack / marker).parent_path());
            // Each marker becomes a 40000-byte file, with its parent folders created first.
            std::ofstream(pack / marker) << std::string(40000, 'w');
        }
    }
    ~ShownModels()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

} // namespace

void addSettingsScreenshots(ScreenshotRegistry& registry)
{
    // --notifications: the General tab's row when banners are off (startable),
    // impossible (none) or without buttons (no-buttons). --shortcut: the
    // library's recorder cleared, or refusing the other shortcut's combination.
    registry.add("settings", "--tab general|recording|transcription|about [--check idle|checking|up-to-date|failed|off|system] "
                             "[--notifications startable|none|no-buttons] [--shortcut cleared|taken]",
                 [](const ScreenshotRequest& request) {
        // Built once and shared by every request.
        static const std::map<std::string, int> tabs = {{"general", SettingsView::general},
                                                        {"recording", SettingsView::recording},
                                                        {"transcription", SettingsView::transcription},
                                                        {"about", SettingsView::about}};
        static const std::map<std::string, CheckState> checks = {{"idle", CheckState::idle},
                                                                 {"checking", CheckState::checking},
                                                                 {"up-to-date", CheckState::upToDate},
                                                                 {"failed", CheckState::failed},
                                                                 {"off", CheckState::offInThisBuild},
                                                                 {"system", CheckState::systemManaged}};
        static const std::map<std::string, NotificationReach> reaches = {
            {"startable", NotificationReach::startable},
            {"none", NotificationReach::none},
            {"no-buttons", NotificationReach::bannersNoButtons}};
        // Defaults: General tab, idle check, no notification override, shortcut untouched.
        int tab = SettingsView::general;
        Observable<CheckState> checkState{CheckState::idle};
        std::optional<NotificationReach> reach;
        std::string shortcut;
        const auto& args = request.arguments;
        // Each flag consumes its value with ++i; an unknown flag, a missing value or a value not
        // listed throws naming the offending argument. For "--tab recording", tab becomes
        // SettingsView::recording and the loop resumes after "recording". A repeated flag keeps
        // its last value.
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--tab" && i + 1 < args.size() && tabs.count(args[i + 1]))
                tab = tabs.at(args[++i]);
            else if (args[i] == "--check" && i + 1 < args.size() && checks.count(args[i + 1]))
                checkState = checks.at(args[++i]);
            else if (args[i] == "--notifications" && i + 1 < args.size() && reaches.count(args[i + 1]))
                reach = reaches.at(args[++i]);
            else if (args[i] == "--shortcut" && i + 1 < args.size() && (args[i + 1] == "cleared" || args[i + 1] == "taken"))
                shortcut = args[++i];
            else
                throw AppStateFlags::Error("settings takes --tab general|recording|transcription|about, --check "
                                           "idle|checking|up-to-date|failed|off|system, --notifications "
                                           "startable|none|no-buttons and --shortcut cleared|taken, not " + args[i]);
        }
        InMemorySettingsStore store; // nothing reaches the real record
        InMemoryUserDefaults shortcutDefaults; // the default combinations
        ShortcutStore shortcuts(shortcutDefaults);
        if (shortcut == "cleared")
            shortcuts.setCombination(ShortcutStore::openLibrary, "");
        GeneralTabSeams general;
        general.shortcuts = &shortcuts;
        // Without --notifications the seams keep whatever they default to.
        if (reach) {
            // Only the banners-without-buttons case counts as authorized; both stubs answer at
            // once.
            const bool authorized = *reach == NotificationReach::bannersNoButtons;
            general.notificationsAuthorized = [authorized](std::function<void(bool)> answer) { answer(authorized); };
            general.notificationReach = [reach = *reach] { return reach; };
        }
        RecordingTabSeams recording;
        // A single fixed input device, so the microphone picker shows the same list on every
        // machine.
        recording.inputDevices = [] {
            return std::vector<InputDeviceEntry>{{"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"}};
        };
        recording.home = "/home/user";
        recording.defaultLibraryRoot = "/home/user/Documents/Ostrel";
        // A models folder of our own: the Whisper pack installed, the others not.
        const ShownModels models;
        TranscriptionTabSeams transcription;
        transcription.modelsRoot = models.root();
        AboutTabSeams about;
        // Passed by address, so checkState must outlive the model, which it does as an earlier
        // local.
        about.checkState = &checkState;
        SettingsWindowModel model(store, general, recording, transcription, about);
        // Reads the temporary root so the Transcription tab shows the Whisper pack as installed.
        model.transcription.refreshModelState();
        SettingsView view(model);
        view.tabs()->setCurrentIndex(tab);
        if (shortcut == "taken") {
            // Recorded as a user would, and refused by the store.
            auto* edit = view.generalTab()->shortcutEdit(ShortcutStore::openLibrary);
            // Meta+Shift+L set directly on the library's recorder, then its finishing signal
            // emitted so the tab handles the combination as it would after real recording.
            edit->setKeySequence(QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_L));
            emit edit->editingFinished();
        }
        return grabOffscreen(view);
    });
}

} // namespace ostrel
