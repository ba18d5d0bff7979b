// Where the status menu's items lead: each MenuAction to its callback with
// the payload it reads, and the import item to the consent check and the
// file picker. An unset callback or a payload of the wrong kind does nothing.
// MenuBarController routes through it. Main thread only.
#pragma once

#include "OstrelApp/MenuAction.hpp"
#include "OstrelApp/MenuItemSpec.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class AppStrings;
class FilePicker;
class UserDefaults;

// The callbacks the menu's items end in; the owner of the menu sets them.
struct MenuCallbacks {
    using Path = std::filesystem::path;
    std::function<void()> onContextAction;
    std::function<void(const std::string& language)> onSetLanguage;
    std::function<void()> onOpenLibraryFolder;
    std::function<void(const std::vector<Path>& files)> onImportMedia;
    std::function<void()> onRequireOnboarding;
    std::function<void()> onOpenSettings;
    std::function<void()> onOpenHelp;
    std::function<void(const Path& folder)> onRevealSession;
    std::function<void(const Path& folder)> onCopyTranscript;
    std::function<void(const Path& folder)> onOpenTranscript;
    std::function<void(const Path& folder)> onOpenTranscriptExternal;
    std::function<void(const Path& folder)> onReTranscribe;
    std::function<void(const std::string& engine)> onDownloadMissingModel;
    std::function<void(const Path& folder, const std::string& engine)> onReTranscribeEngine;
    std::function<void()> onQuit;
    std::function<void()> onPromptYes;
    std::function<void()> onPromptNo;
    std::function<void()> onGrantPermissions;
    std::function<void()> onInstallUpdate;
    // The item of its own that stops the sessions waiting for the service.
    std::function<void()> onCancelTranscription;
};

class MenuActionRouter {
public:
    // callbacks and strings outlive the router; offerTaken runs when the
    // missing-model offer is chosen, before its callback (the owner drops
    // the offer without rebuilding the menu).
    MenuActionRouter(const MenuCallbacks& callbacks, const AppStrings& strings, std::function<void()> offerTaken);

    void perform(MenuAction action, const MenuPayload& payload = {});
    // Without recorded consent only onRequireOnboarding; otherwise the
    // picker's files, in its order, go to onImportMedia.
    void importMedia();

    // Consent is read from these defaults (none: not recorded); the picker
    // serves the import item (none: the item does nothing after the check).
    void setUserDefaults(const UserDefaults* defaults) { defaults_ = defaults; }
    void setFilePicker(FilePicker* picker) { filePicker_ = picker; }

private:
    const MenuCallbacks& callbacks_;
    const AppStrings& strings_;
    std::function<void()> offerTaken_;
    const UserDefaults* defaults_ = nullptr;
    FilePicker* filePicker_ = nullptr;
};

} // namespace ostrel
