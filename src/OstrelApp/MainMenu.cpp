/*
 * Builds the main menu as MenuItemSpec trees from the string table and tells which commands have a
 * desktop counterpart. build() fills the application, Edit and Window lists in display order,
 * nesting Spelling inside Edit, and returns them as three titled submenus; hasCounterpart is a
 * linear search over a fixed list of twelve command names.
 */
#include "OstrelApp/MainMenu.hpp"

#include "OstrelApp/AppStrings.hpp"

#include <array>

namespace ostrel::MainMenu {
namespace {

// The parameter named action lands in the spec's command field; with no shortcut given it is an
// empty string.
MenuItemSpec item(std::string title, std::string action, std::string shortcut = {})
{
    MenuItemSpec spec;
    spec.title = std::move(title);
    spec.command = std::move(action);
    spec.shortcut = std::move(shortcut);
    return spec;
}

MenuItemSpec submenu(std::string title, std::vector<MenuItemSpec> children)
{
    MenuItemSpec spec;
    spec.title = std::move(title);
    spec.children = std::move(children);
    return spec;
}

} // namespace

std::vector<MenuItemSpec> build(const AppStrings& strings, std::string_view appName,
                                const std::optional<std::string>& settingsAction)
{
    const std::string name(appName);
    std::vector<MenuItemSpec> app;
    // About, Hide and Quit titles are formatted with the application name as their one argument.
    app.push_back(item(strings.format("mainmenu.about", {name}), "about"));
    app.push_back(MenuItemSpec::separator());
    // The given command string becomes the settings item's command, with Ctrl+, as its key;
    // without one, neither the item nor its separator appears.
    if (settingsAction) {
        app.push_back(item(strings.text("menu.settings"), *settingsAction, "Ctrl+,"));
        app.push_back(MenuItemSpec::separator());
    }
    app.push_back(submenu(strings.text("mainmenu.services"), {}));
    // The Services submenu has no children; the command set here is what identifies it.
    app.back().command = "services";
    app.push_back(MenuItemSpec::separator());
    app.push_back(item(strings.format("mainmenu.hide", {name}), "hide", "Ctrl+H"));
    app.push_back(item(strings.text("mainmenu.hideOthers"), "hideOtherApplications", "Ctrl+Alt+H"));
    app.push_back(item(strings.text("mainmenu.showAll"), "unhideAllApplications"));
    app.push_back(MenuItemSpec::separator());
    app.push_back(item(strings.format("mainmenu.quit", {name}), "quit", "Ctrl+Q"));

    // Spelling is built first so it can be moved into Edit as a nested submenu.
    std::vector<MenuItemSpec> spelling = {
        item(strings.text("mainmenu.spelling.show"), "showGuessPanel", "Ctrl+:"),
        item(strings.text("mainmenu.spelling.check"), "checkSpelling", "Ctrl+;"),
        MenuItemSpec::separator(),
        item(strings.text("mainmenu.spelling.whileTyping"), "toggleContinuousSpellChecking"),
    };
    std::vector<MenuItemSpec> edit = {
        item(strings.text("mainmenu.undo"), "undo", "Ctrl+Z"),
        item(strings.text("mainmenu.redo"), "redo", "Ctrl+Shift+Z"),
        MenuItemSpec::separator(),
        item(strings.text("mainmenu.cut"), "cut", "Ctrl+X"),
        item(strings.text("mainmenu.copy"), "copy", "Ctrl+C"),
        item(strings.text("mainmenu.paste"), "paste", "Ctrl+V"),
        item(strings.text("mainmenu.selectAll"), "selectAll", "Ctrl+A"),
        MenuItemSpec::separator(),
        submenu(strings.text("mainmenu.spelling"), std::move(spelling)),
    };
    std::vector<MenuItemSpec> window = {
        item(strings.text("mainmenu.minimize"), "minimize", "Ctrl+M"),
        item(strings.text("mainmenu.zoom"), "zoom"),
        MenuItemSpec::separator(),
        item(strings.text("mainmenu.close"), "close", std::string(closeShortcut)),
    };
    // The application menu's title is empty; Edit and Window take theirs from the string table.
    return {submenu("", std::move(app)), submenu(strings.text("mainmenu.edit"), std::move(edit)),
            submenu(strings.text("mainmenu.window"), std::move(window))};
}

bool hasCounterpart(std::string_view action)
{
    // Only the command spelled openSettings counts for settings; hide, services, the spelling
    // commands and the rest are absent, so they have no counterpart.
    static constexpr std::array<std::string_view, 12> actions = {
        "about", "openSettings", "quit", "undo", "redo", "cut", "copy",
        "paste", "selectAll", "minimize", "zoom", "close"};
    for (const auto known : actions)
        if (known == action)
            return true;
    return false;
}

} // namespace ostrel::MainMenu
