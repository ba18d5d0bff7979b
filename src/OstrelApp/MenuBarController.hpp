// The owner of the tray item: its glyph and status dot, tooltip and
// accessibility value, and (built each time it opens) its menu. Other parts
// drive it by assigning status, prompt, language and active model, by
// setMissingModel / setUpdateAvailable, and through its callbacks; it never
// acts on the system by itself. Main thread only.
#pragma once

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/DotAppearance.hpp"
#include "OstrelApp/MenuItemSpec.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class AppStrings;
class FilePicker;
class SessionDateFormatter;
class TrayPresenter;
class UserDefaults;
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

    // strings, clock and executor (the main loop; the menu's timers run on
    // it) outlive the controller; reduceMotion is read at each status
    // assignment and at each start of the menu's blink (off when empty).
    MenuBarController(const AppStrings& strings, const WallClock& clock, Executor& executor,
                      std::function<bool()> reduceMotion = {});
    ~MenuBarController();
    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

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

    // Dims the status button to 0.3 and fades it back (a prompt that went to
    // the menu instead of a banner); nothing before install.
    void flashStatusButton();

    // --- The status menu -------------------------------------------------
    // Rebuilds the menu from the fields and hands it to the presenter. The
    // tray's renderer calls it before an opening; the controller calls it
    // itself whenever what the menu shows changes while it is closed, and,
    // while it is open, only for a missing model or an available update.
    const std::vector<MenuItemSpec>& menuNeedsUpdate();
    // The menu as last built, with the in-place changes of an open menu.
    const std::vector<MenuItemSpec>& menu() const { return menu_; }
    // A real opening: an error status is shown this once and becomes idle
    // (the header keeps its text until the next tick); then the 1 s header
    // tick and the context item's blink start.
    void menuWillOpen();
    // Stops the tick and the blink, leaves the context item at its full
    // image, and rebuilds the closed menu.
    void menuDidClose();
    // After a status assignment while open: the header and the context item
    // change in place; a running blink keeps its phase.
    void refreshOpenMenuForStatus();
    void startActionBlink();
    void stopActionBlink();
    bool actionBlinkDimmed() const { return actionBlinkDimmed_; }
    bool actionBlinkRunning() const { return static_cast<bool>(actionBlinkTimer_); }
    bool headerTimerRunning() const { return static_cast<bool>(headerTimer_); }

    // The context item's title key's text for the current status.
    std::string contextActionTitle() const;
    // A tinted icon at the alpha, or (no tint) a template icon at alpha 1.
    static MenuIcon symbolImage(const std::string& symbol, std::optional<RGBColor> tint, double alpha);
    // The per-session submenu of a recent row ("ru": engines with their
    // model presence, tested now).
    std::vector<MenuItemSpec> recentSubmenu(const Path& folder) const;
    // "• " or two spaces, date, kind, minutes, then pending or speakers.
    std::string recentRowTitle(const RecentRow& row, const SessionDateFormatter& dates) const;

    // Runs an item's action with its payload. An unknown action, a payload of
    // the wrong kind or a callback that is not set does nothing.
    void performAction(std::string_view action, const MenuPayload& payload = {});
    // The import item: without recorded consent only onRequireOnboarding;
    // otherwise the picker's files, in its order, go to onImportMedia.
    void importMedia();

    // Where model packs are looked for (default: ModelCatalog::modelsRoot()
    // at each build).
    void setModelsRoot(std::optional<Path> root) { modelsRoot_ = std::move(root); }
    // Consent is read from these defaults (none: not recorded); the picker
    // serves the import item (none: the item does nothing after the check).
    void setUserDefaults(const UserDefaults* defaults) { defaults_ = defaults; }
    void setFilePicker(FilePicker* picker) { filePicker_ = picker; }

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
    void applyStatus(AppStatus status);
    // Rebuilds the closed menu for the presenter.
    void menuChanged();
    std::string headerTitle() const;
    void setHeaderTitle(const std::string& title);
    void showContextImage(const std::optional<MenuIcon>& icon);
    void setContextTitle(const std::string& title);
    MenuItemSpec* contextItem();
    void scheduleHeaderTick();
    void scheduleBlinkTick();

    const AppStrings& strings_;
    const WallClock& clock_;
    Executor& executor_;
    std::function<bool()> reduceMotion_;
    TrayPresenter* presenter_ = nullptr;
    const UserDefaults* defaults_ = nullptr;
    FilePicker* filePicker_ = nullptr;
    std::optional<Path> modelsRoot_;

    AppStatus status_;
    std::string language_ = "ru";
    std::vector<RecentRow> recent_;
    MenuPrompt prompt_ = MenuPrompt::none;
    std::optional<std::string> updateVersion_;
    std::optional<std::string> missingModelEngine_;
    std::string activeModel_;
    DotAppearance dot_;

    // The menu as built; the header is its first item, the context item (when
    // the prompt leaves room for it) is at contextIndex_. A rebuild drops both.
    std::vector<MenuItemSpec> menu_;
    bool hasHeader_ = false;
    std::optional<std::size_t> contextIndex_;
    std::optional<MenuIcon> actionFullImage_;
    std::optional<MenuIcon> actionDimImage_;
    TaskHandle headerTimer_;
    TaskHandle actionBlinkTimer_;
    bool actionBlinkDimmed_ = false;
    bool menuIsOpen_ = false;
};

} // namespace ostrel
