// The status menu as a pure function of the menu's state and the time: the
// header, the missing-model offer, the context item or the prompt, the
// language choice, the recent sessions with their submenus, the fixed items,
// the update offer and quit. No side effects and no disk reads (which packs
// are installed is part of the state). MenuBarController builds with it.
#pragma once

#include "OstrelApp/MenuItemSpec.hpp"
#include "OstrelApp/MenuState.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class AppStrings;
class SessionDateFormatter;

// The context item's look for a status: its title and full icon, and the
// dimmed icon when it blinks (recording or call detected, with a tint).
struct ContextItemLook {
    std::string title;
    MenuIcon full;
    std::optional<MenuIcon> dim;
};

struct StatusMenu {
    std::vector<MenuItemSpec> items; // the header first
    // The context item's place, when the prompt leaves room for it.
    std::optional<std::size_t> contextIndex;
    // The blink pair, when the context item blinks.
    std::optional<MenuIcon> blinkFull;
    std::optional<MenuIcon> blinkDim;
};

class StatusMenuBuilder {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    explicit StatusMenuBuilder(const AppStrings& strings) : strings_(strings) { }

    // The header's status text counts a recording's time to `now`.
    StatusMenu build(const MenuState& state, TimePoint now) const;
    // A recent row's submenu; for "ru", the engines with their packs' presence.
    std::vector<MenuItemSpec> recentSubmenu(const MenuState& state, const std::filesystem::path& folder) const;
    // "• " or two spaces, date, kind, minutes, then what became of the
    // transcript (being made, waiting, cancelled, failed) or the speakers.
    std::string recentRowTitle(const RecentRow& row, const SessionDateFormatter& dates) const;
    std::string contextActionTitle(const AppStatus& status) const;
    ContextItemLook contextItem(const AppStatus& status) const;
    // A tinted icon at the alpha, or (no tint) a template icon at alpha 1.
    static MenuIcon symbolImage(const std::string& symbol, std::optional<RGBColor> tint, double alpha);

private:
    const AppStrings& strings_;
};

} // namespace ostrel
