// The status menu as data: the tree StatusMenuBuilder builds and the tray's
// renderer turns into real menu items. Every actionable item carries one of
// the menu's actions (MenuAction, run by MenuBarController::performAction)
// and the payload that action reads; the renderer hands both back as they
// are. The windows' main menu (MainMenu) uses the same form, its own action
// names in `command`.
#pragma once

#include "OstrelApp/DotAppearance.hpp"
#include "OstrelApp/MenuAction.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel {

// A bundled symbol. A tinted icon is drawn in its tint at `alpha`; an icon
// without a tint is a template image that follows the menu's text colour
// (its alpha is ignored).
struct MenuIcon {
    std::string symbol;
    std::optional<RGBColor> tint;
    double alpha = 1.0;
    bool isTemplate() const { return !tint.has_value(); }
    bool operator==(const MenuIcon&) const = default;
};

// One engine offered by a recent session's re-transcribe submenu.
struct ReTranscribeChoice {
    std::filesystem::path folder;
    std::string engineId; // "gigaam" or "whisper"
    bool installed = false; // the engine's model pack is present
    bool operator==(const ReTranscribeChoice&) const = default;
};

// What an item hands to its action: nothing, a text (language code, engine
// identifier), a session folder, or an engine choice.
using MenuPayload = std::variant<std::monostate, std::string, std::filesystem::path, ReTranscribeChoice>;

struct MenuItemSpec {
    enum class Kind { item, separator };

    Kind kind = Kind::item;
    std::string title;
    bool enabled = true;
    bool checked = false;
    std::optional<MenuIcon> icon;
    std::optional<MenuAction> action; // none: no action
    MenuPayload payload;
    std::string command; // the main menu's action name; empty: none
    std::string shortcut; // "Ctrl+," or empty
    std::vector<MenuItemSpec> children;

    static MenuItemSpec separator()
    {
        MenuItemSpec item;
        item.kind = Kind::separator;
        return item;
    }
    bool operator==(const MenuItemSpec&) const = default;
};

} // namespace ostrel
