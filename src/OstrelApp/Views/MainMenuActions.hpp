// The windows' main menu on this desktop: each top-level window carries the
// items that have a counterpart as window shortcuts (About, Settings, Quit;
// the Edit commands for the focused widget; minimise, zoom and close). The
// rest of the model (Services, Hide, Hide Others, Show All, Spelling)
// renders as nothing.
#pragma once

#include "OstrelApp/MenuItemSpec.hpp"

#include <functional>
#include <vector>

class QAction;
class QWidget;

namespace ostrel {

namespace MainMenuActions {

struct Handlers {
    std::function<void()> settings; // the settings item's action
    std::function<void()> quit;     // the normal quit path
};

// Adds the actions to `window` (parented to it) and returns them in menu order.
// An item whose key an action or shortcut of the window already carries is
// left out: the window's own one serves that key.
std::vector<QAction*> install(QWidget& window, const std::vector<MenuItemSpec>& menu, Handlers handlers);

// The About dialog: the application's name and version.
void showAbout(QWidget* parent);

} // namespace MainMenuActions
} // namespace ostrel
