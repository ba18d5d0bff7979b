// The owner of the tray item: its glyph and status dot, tooltip and
// accessibility value, and its menu. It shows the status it is given (the
// application's comes from AppActivity) and nobody reads it back to decide.
// Other parts drive it by assigning status, prompt, language and active model, by setMissingModel /
// setUpdateAvailable, and through its callbacks; it never acts on the system
// by itself. A facade over the menu's state (MenuState), its pure builder
// (StatusMenuBuilder), what the tray shows (StatusPresenter) and where the
// items lead (MenuActionRouter). Main thread only.
#pragma once

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/DotAppearance.hpp"
#include "OstrelApp/MenuAction.hpp"
#include "OstrelApp/MenuActionRouter.hpp"
#include "OstrelApp/MenuItemSpec.hpp"
#include "OstrelApp/MenuState.hpp"
#include "OstrelApp/StatusMenuBuilder.hpp"
#include "OstrelApp/StatusPresenter.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class AppStrings;
class FilePicker;
class SessionDateFormatter;
class TrayPresenter;
class UserDefaults;
class WallClock;

// The callbacks (onContextAction, onQuit, ...) are the public members of
// MenuCallbacks.
class MenuBarController : public MenuCallbacks {
public:
    using Path = std::filesystem::path;

    // strings, clock and executor (the main loop; the menu's timers run on
    // it) outlive the controller; reduceMotion is read at each status
    // assignment and at each start of the menu's blink (off when empty).
    MenuBarController(const AppStrings& strings, const WallClock& clock, Executor& executor,
                      std::function<bool()> reduceMotion = {});
    MenuBarController(const MenuBarController&) = delete;

    // A real opening is about to show the menu (the activity model takes a
    // failure shown there as seen). A status assigned from it updates the
    // dot, tooltip and accessibility value, never the menu being opened.
    // Unset: the controller turns a shown error into idle itself.
    std::function<void()> onMenuOpening;
    // What this run does with a pending session, asked for each recent row
    // at each build, so a row never says "transcribing" of a session nothing
    // transcribes. Unset: transcribing.
    std::function<SessionWork(const Path& folder)> sessionWork;
    MenuBarController& operator=(const MenuBarController&) = delete;

    // Creates the status item through the presenter (kept, not owned), then
    // shows the dot, tooltip and accessibility value.
    void install(TrayPresenter& presenter);

    const AppStatus& status() const { return state_.status; }
    // Always (even for the value already held): dot, tooltip, accessibility
    // value, and the open menu's status parts.
    void setStatus(AppStatus status);
    const std::string& language() const { return state_.language; }
    void setLanguage(std::string language);
    const std::vector<RecentRow>& recent() const { return state_.recent; }
    void setRecent(std::vector<RecentRow> recent);
    MenuPrompt prompt() const { return state_.prompt; }
    void setPrompt(MenuPrompt prompt);
    const std::optional<std::string>& updateVersion() const { return state_.updateVersion; }
    void setUpdateAvailable(std::optional<std::string> version);
    const std::optional<std::string>& missingModelEngine() const { return state_.missingModelEngine; }
    void setMissingModel(std::optional<std::string> engine);
    const std::string& activeModel() const { return state_.activeModel; }
    void setActiveModel(std::string model);
    const MenuState& state() const { return state_; }

    bool menuIsOpen() const { return status_.isOpen(); }

    // Dims the status button to 0.3 and fades it back (a prompt that went to
    // the menu instead of a banner); nothing before install.
    void flashStatusButton() { status_.flashButton(); }

    // --- The status menu -------------------------------------------------
    // Rebuilds the menu from the state and hands it to the presenter. The
    // tray's renderer calls it before an opening; the controller calls it
    // itself whenever what the menu shows changes while it is closed, and,
    // while it is open, only for a missing model or an available update.
    const std::vector<MenuItemSpec>& menuNeedsUpdate();
    // The menu as last built, with the in-place changes of an open menu.
    const std::vector<MenuItemSpec>& menu() const { return status_.menu(); }
    // A real opening: an error status is shown this once and becomes idle
    // (through onMenuOpening when set; the header keeps its text until the
    // next tick, every other item is built anew for the status that follows);
    // then the 1 s header tick and the context item's blink start.
    void menuWillOpen();
    // Stops the tick and the blink, leaves the context item at its full
    // image, and rebuilds the closed menu.
    void menuDidClose();
    // After a status assignment while open: the header and the context item
    // change in place; a running blink keeps its phase.
    void refreshOpenMenuForStatus() { status_.refreshForStatus(); }
    void startActionBlink() { status_.startActionBlink(); }
    void stopActionBlink() { status_.stopActionBlink(); }
    bool actionBlinkDimmed() const { return status_.actionBlinkDimmed(); }
    bool actionBlinkRunning() const { return status_.actionBlinkRunning(); }
    bool headerTimerRunning() const { return status_.headerTimerRunning(); }

    // The context item's title key's text for the current status.
    std::string contextActionTitle() const { return builder_.contextActionTitle(state_.status); }
    // A tinted icon at the alpha, or (no tint) a template icon at alpha 1.
    static MenuIcon symbolImage(const std::string& symbol, std::optional<RGBColor> tint, double alpha)
    {
        return StatusMenuBuilder::symbolImage(symbol, tint, alpha);
    }
    // The per-session submenu of a recent row ("ru": engines with their
    // packs' presence as last looked at).
    std::vector<MenuItemSpec> recentSubmenu(const Path& folder) const { return builder_.recentSubmenu(state_, folder); }
    // "• " or two spaces, date, kind, minutes, then pending or speakers.
    std::string recentRowTitle(const RecentRow& row, const SessionDateFormatter& dates) const
    {
        return builder_.recentRowTitle(row, dates);
    }

    // Runs an item's action with its payload. A payload of the wrong kind or
    // a callback that is not set does nothing.
    void performAction(MenuAction action, const MenuPayload& payload = {}) { router_.perform(action, payload); }
    // The import item: without recorded consent only onRequireOnboarding;
    // otherwise the picker's files, in its order, go to onImportMedia.
    void importMedia() { router_.importMedia(); }

    // Where model packs are looked for (default: ModelCatalog::modelsRoot());
    // looks at once.
    void setModelsRoot(std::optional<Path> root);
    // Looks again at which engines' packs are installed (the first build
    // looks when nothing did yet); called when packs come or go.
    void refreshModelPacks();
    // Consent is read from these defaults (none: not recorded); the picker
    // serves the import item (none: the item does nothing after the check).
    void setUserDefaults(const UserDefaults* defaults) { router_.setUserDefaults(defaults); }
    void setFilePicker(FilePicker* picker) { router_.setFilePicker(picker); }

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
    const DotAppearance& dot() const { return status_.dot(); }

private:
    void applyStatus(AppStatus status);
    // Rebuilds the closed menu for the presenter.
    void menuChanged();

    const AppStrings& strings_;
    const WallClock& clock_;
    MenuState state_;
    std::optional<Path> modelsRoot_;
    bool packsLooked_ = false;
    bool opening_ = false;
    const StatusMenuBuilder builder_;
    StatusPresenter status_;
    MenuActionRouter router_;
};

} // namespace ostrel
