// The windows' main menu as data: the application, Edit and Window menus in
// the status menu's item form. Command is Ctrl and Option is Alt here. The
// desktop has no global menu bar, so each window renders the items that have
// a counterpart (hasCounterpart) as its own actions; the rest stay in the
// model and render as nothing.
#pragma once

#include "OstrelApp/MenuItemSpec.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class AppStrings;

namespace MainMenu {

// Three top-level items, each carrying its submenu in children: the untitled
// application menu, "mainmenu.edit" and "mainmenu.window". The settings item
// (and the separator after it) is there only with a settings action.
std::vector<MenuItemSpec> build(const AppStrings& strings, std::string_view appName,
                                const std::optional<std::string>& settingsAction);

// The window menu's close key; windows without the main menu's actions (the
// licence sheets) carry it too.
inline constexpr std::string_view closeShortcut = "Ctrl+W";

// True for the actions a window can carry out on this desktop (About,
// Settings, Quit, the Edit commands, minimise, zoom and close).
bool hasCounterpart(std::string_view action);

} // namespace MainMenu
} // namespace ostrel
