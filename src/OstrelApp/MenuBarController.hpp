// The owner of the tray item: its glyph and status dot, tooltip and
// accessibility value, and (built each time it opens) its menu. Other parts
// drive it by assigning status, prompt, language and active model, by
// setMissingModel / setUpdateAvailable, and through its callbacks; it never
// acts on the system by itself. Main thread only.
#pragma once

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/DotAppearance.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class AppStrings;
class TrayPresenter;
class WallClock;

// The question the menu asks in place of its context item when notifications
// cannot be shown.
enum class MenuPrompt { none, recordCall, stopRecording, grantPermissions };
std::string_view menuPromptName(MenuPrompt prompt);
std::optional<MenuPrompt> menuPromptFromName(std::string_view name);

// One recent session as the menu shows it.
struct RecentRow {
    std::filesystem::path folderURL;
    std::chrono::system_clock::time_point date;
    std::string kind;
    std::int64_t durationMinutes = 0;
    std::optional<std::int64_t> speakers;
    bool viewed = false;
    bool pending = false;
    bool operator==(const RecentRow&) const = default;
};

class MenuBarController {
public:
    using Path = std::filesystem::path;

    // strings and clock outlive the controller; reduceMotion is read at each
    // status assignment (off when empty).
    MenuBarController(const AppStrings& strings, const WallClock& clock, std::function<bool()> reduceMotion = {});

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

    // Creates the status item through the presenter (kept, not owned), then
    // shows the dot, tooltip and accessibility value.
    void install(TrayPresenter& presenter);

    const AppStatus& status() const { return status_; }
    // Always (even for the value already held): dot, tooltip, accessibility
    // value, and the open menu's status parts.
    void setStatus(AppStatus status);
    const std::string& language() const { return language_; }
    void setLanguage(std::string language);
    const std::vector<RecentRow>& recent() const { return recent_; }
    void setRecent(std::vector<RecentRow> recent);
    MenuPrompt prompt() const { return prompt_; }
    void setPrompt(MenuPrompt prompt);
    const std::optional<std::string>& updateVersion() const { return updateVersion_; }
    void setUpdateAvailable(std::optional<std::string> version);
    const std::optional<std::string>& missingModelEngine() const { return missingModelEngine_; }
    void setMissingModel(std::optional<std::string> engine);
    const std::string& activeModel() const { return activeModel_; }
    void setActiveModel(std::string model);

    bool menuIsOpen() const { return menuIsOpen_; }
    // The menu's open and close (the menu itself is built by the status menu).
    void setMenuIsOpen(bool open) { menuIsOpen_ = open; }
    // Called while the menu is open when it must be rebuilt / its status parts refreshed.
    std::function<void()> onMenuNeedsUpdate;
    std::function<void()> onRefreshOpenMenuForStatus;

    // The one-line status description (menu header, accessibility value),
    // computed afresh at each call: a recording's time advances.
    std::string statusText() const;
    std::string tooltipStatusText() const;
    std::string languageNameForLabel(const std::string& language) const;
    // "menu.language.label" with the language's name, then " - " and the active model.
    std::string languageLine() const;
    // "Ostrel - " + tooltip status text + "\n" + language line.
    std::string tooltip() const;
    // The status text, then ", " and the active model.
    std::string accessibilityValue() const;
    // The dot as the last status assignment left it.
    const DotAppearance& dot() const { return dot_; }

private:
    void updateDot();
    void updateTooltip();
    void updateAccessibilityValue();

    const AppStrings& strings_;
    const WallClock& clock_;
    std::function<bool()> reduceMotion_;
    TrayPresenter* presenter_ = nullptr;

    AppStatus status_;
    std::string language_ = "ru";
    std::vector<RecentRow> recent_;
    MenuPrompt prompt_ = MenuPrompt::none;
    std::optional<std::string> updateVersion_;
    std::optional<std::string> missingModelEngine_;
    std::string activeModel_;
    DotAppearance dot_;
    bool menuIsOpen_ = false;
};

} // namespace ostrel
